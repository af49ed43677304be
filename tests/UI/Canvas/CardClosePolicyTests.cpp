#include <gtest/gtest.h>

#include "UI/Canvas/CardClosePolicy.h"

namespace qm {
namespace {

using Activity = TerminalActivitySignal::Kind;
using Chat = AgentChatStatus::Kind;

CardClosePolicy::Facts shell(std::optional<QString> job, ShellPromptSignal signal = ShellPromptSignal::ready) {
    CardClosePolicy::Facts facts;
    facts.agent = AgentKind::shell;
    facts.title = QStringLiteral("Terminal");
    facts.terminalRunning = true;
    facts.foregroundJob = std::move(job);
    facts.shellSignal = signal;
    return facts;
}

CardClosePolicy::Facts agent(std::optional<Activity> terminal, std::optional<Chat> chat = std::nullopt) {
    CardClosePolicy::Facts facts;
    facts.agent = AgentKind::claude;
    facts.title = QStringLiteral("Fix the build");
    facts.terminalRunning = terminal.has_value();
    facts.terminalActivity = terminal;
    facts.chatStatus = chat;
    return facts;
}

TEST(CardClosePolicy, AsksOnlyWhileTheCardIsInTheMiddleOfSomething) {
    CardClosePolicy::Facts exitedShell = shell(std::nullopt, ShellPromptSignal::busy);
    exitedShell.terminalRunning = false;
    CardClosePolicy::Facts exitedAgent = agent(Activity::busy);
    exitedAgent.terminalRunning = false;
    const struct {
        const char* name;
        CardClosePolicy::Facts facts;
        std::optional<QString> question;
    } cases[] = {
        {"idle shell", shell(std::nullopt), std::nullopt},
        {"shell with a draft", shell(std::nullopt, ShellPromptSignal::draft), std::nullopt},
        {"shell without markers", shell(std::nullopt, ShellPromptSignal::unknown), std::nullopt},
        {"shell running a program", shell(QStringLiteral("vim")),
         QStringLiteral("\u201Cvim\u201D is still running in \u201CTerminal\u201D. Close anyway?")},
        {"program that just ended", shell(QString()),
         QStringLiteral("A command is still running in \u201CTerminal\u201D. Close anyway?")},
        {"shell busy in itself", shell(std::nullopt, ShellPromptSignal::busy),
         QStringLiteral("A command is still running in \u201CTerminal\u201D. Close anyway?")},
        {"shell that exited", exitedShell, std::nullopt},
        {"agent at its prompt", agent(Activity::idlePrompt), std::nullopt},
        {"agent starting", agent(Activity::indeterminate), std::nullopt},
        {"agent working", agent(Activity::busy),
         QStringLiteral("Claude Code is still working in \u201C"
                        "Fix the build\u201D. Close anyway?")},
        {"agent asking", agent(Activity::blocked),
         QStringLiteral("Claude Code is still working in \u201C"
                        "Fix the build\u201D. Close anyway?")},
        {"agent that exited", exitedAgent, std::nullopt},
        {"chat idle", agent(std::nullopt, Chat::idle), std::nullopt},
        {"chat exited", agent(std::nullopt, Chat::exited), std::nullopt},
        {"chat working", agent(std::nullopt, Chat::working),
         QStringLiteral("Claude Code is still working in \u201C"
                        "Fix the build\u201D. Close anyway?")},
        {"chat waiting for approval", agent(std::nullopt, Chat::needsApproval),
         QStringLiteral("Claude Code is still working in \u201C"
                        "Fix the build\u201D. Close anyway?")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardClosePolicy::question(c.facts), c.question);
    }
}

}  // namespace
}  // namespace qm
