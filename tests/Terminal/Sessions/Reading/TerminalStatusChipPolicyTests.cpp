#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/TerminalStatusChipPolicy.h"

namespace qm::terminalstatuschippolicytests {
namespace {

TEST(TerminalStatusChipPolicy, WaitingTextForAgentsAndTheShell) {
    const struct {
        const char* name;
        bool isShell;
        std::optional<ShellPromptSignal> signal;
        const char* expected;
    } cases[] = {
        {"Claude Code", false, std::nullopt, "Waiting for Claude Code's main prompt\u2026"},
        // An agent card ignores any shell signal.
        {"Cursor (Composer)", false, ShellPromptSignal::busy, "Waiting for Cursor (Composer)'s main prompt\u2026"},
        {"Terminal", true, ShellPromptSignal::busy, "Terminal command is running\u2026"},
        {"Terminal", true, ShellPromptSignal::draft, "Terminal has an unsent draft"},
        {"Terminal", true, ShellPromptSignal::ready, "Waiting for Terminal's prompt\u2026"},
        {"Terminal", true, ShellPromptSignal::unknown, "Waiting for Terminal's prompt\u2026"},
        {"Terminal", true, std::nullopt, "Waiting for Terminal's prompt\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TerminalStatusChipPolicy::waitingText(QString::fromUtf8(c.name), c.isShell, c.signal),
                  QString::fromUtf8(c.expected));
    }
}

}  // namespace
}  // namespace qm::terminalstatuschippolicytests
