#include <optional>

#include <gtest/gtest.h>

#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm::agentattentioneventtests {
namespace {

TEST(AgentAttentionEventTest, DescriptionSaysWhoWhatWhereAndTheDetail) {
    const struct {
        const char* name;
        AgentKind agent;
        AgentAttentionKind kind;
        const char* title;
        std::optional<QString> workspace;
        bool inActive;
        const char* detail;
        const char* expected;
    } cases[] = {
        {"failed, no workspace", AgentKind::codex, AgentAttentionKind::failed, "api", std::nullopt, false, "Exit 1",
         "Codex stopped with an error. api. Exit 1"},
        {"failed in another workspace", AgentKind::codex, AgentAttentionKind::failed, "api", QStringLiteral("Beta"),
         false, "Exit 1", "Codex stopped with an error. api. in Beta. Exit 1"},
        {"the active workspace goes unsaid", AgentKind::codex, AgentAttentionKind::failed, "api",
         QStringLiteral("Alpha"), true, "Exit 1", "Codex stopped with an error. api. Exit 1"},
        {"finished", AgentKind::claude, AgentAttentionKind::finished, "Refactor", std::nullopt, false, "Done.",
         "Claude Code finished. Refactor. Done."},
        {"needs you, empty detail kept", AgentKind::gemini, AgentAttentionKind::needsYou, "Tests", std::nullopt, false,
         "", "Gemini CLI needs you. Tests. "},
    };
    for (const auto& c : cases) {
        AgentAttentionEvent event;
        event.agent = c.agent;
        event.kind = c.kind;
        event.terminalTitle = QString::fromUtf8(c.title);
        event.workspaceName = c.workspace;
        event.isInActiveWorkspace = c.inActive;
        event.detail = QString::fromUtf8(c.detail);
        EXPECT_EQ(event.accessibilityDescription().toStdString(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qm::agentattentioneventtests
