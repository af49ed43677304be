// terminal-deliver: runs an agent's program in a terminal session as a card does, waits
// for the session to read it ready, delivers one prompt with Return and waits for the
// session to see the agent take it.
//
//   terminal-deliver AGENT PROGRAM PROMPT [ANSWER]
//   terminal-deliver --held AGENT PROGRAM PROMPT QUESTION
//
// AGENT is an agent's raw name ("gemini"); the program runs in the current folder with
// the current environment. Prints what happened and the screen, and exits 0 when the
// agent took the prompt (and, given ANSWER, then showed it on screen within 60 seconds),
// 1 when it never read ready, never took the prompt or never answered, 2 on bad arguments.
// With --held the agent is to hold up a choice of its own whose words hold QUESTION: exits 0
// when the session read it and refused the prompt without typing it, 1 otherwise.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Programs/Support/TerminalSessionRun.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

namespace {

using qm::programs::waitFor;

void report(const char* what, qm::TerminalSession& session) {
    std::printf("%s\n%s\n", what, session.terminalView().screen().visibleText().toUtf8().constData());
}

}  // namespace

// The agent's own choice shows: the prompt must be refused unwritten, the choice kept.
int deliverIntoChoice(qm::TerminalSession& session, const QString& prompt, const QString& question) {
    const auto asks = [&] { return session.attentionMessage().value_or(QString()).contains(question); };
    if (!waitFor(asks, 90'000)) {
        report("never asked", session);
        return 1;
    }
    report("asked", session);
    qm::TerminalSession::InjectionRequest request;
    request.prompt = prompt;
    request.submit = true;
    request.composerRequirement = qm::TerminalInjectionComposerRequirement::liveAgentInput;
    request.awaitsReadyComposer = false;
    const qm::TerminalDeliveryTicket ticket = session.inject(std::move(request));
    const bool refused = ticket.state() == qm::TerminalDeliveryTicket::State::failed &&
                         ticket.error()->kind() == qm::TerminalDeliveryError::Kind::agentChoicePending;
    report(refused ? "refused" : "not refused", session);
    const bool kept = asks();
    session.terminate();
    return refused && kept ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const bool held = arguments.size() == 6 && arguments[1] == QLatin1String("--held");
    if (held) arguments.removeAt(1);
    if (arguments.size() != 4 && arguments.size() != 5) return 2;
    const std::optional<qm::AgentKind> agent = qm::AgentKinds::fromRawValue(arguments[1]);
    if (!agent || *agent == qm::AgentKind::shell) return 2;

    qm::SystemClock clock;
    qm::TerminalSession session(QUuid::createUuid(), *agent, arguments[2], QDir::currentPath(), std::nullopt,
                                qm::TerminalAgentLaunchConfiguration{}, true,
                                qm::programs::terminalSessionServices(clock));

    if (held) return deliverIntoChoice(session, arguments[3], arguments[4]);
    if (!waitFor([&] { return session.runtimeState() == qm::TerminalRuntimeState::ready; }, 90'000)) {
        report("never ready", session);
        return 1;
    }
    report("ready", session);
    qm::TerminalSession::InjectionRequest request;
    request.prompt = arguments[3];
    request.submit = true;
    request.composerRequirement = qm::TerminalInjectionComposerRequirement::liveAgentInput;
    request.awaitsReadyComposer = false;
    const qm::TerminalDeliveryTicket ticket = session.inject(std::move(request));
    if (!waitFor([&] { return ticket.isFinished(); }, 5'000) ||
        ticket.state() != qm::TerminalDeliveryTicket::State::written) {
        report("not written", session);
        return 1;
    }
    const bool taken = QCoro::waitFor(session.awaitSubmittedPromptAcceptanceEvidence(std::chrono::seconds(10)));
    report(taken ? "taken" : "not taken", session);
    bool answered = true;
    if (taken && arguments.size() == 5) {
        const QString answer = arguments[4];
        answered = waitFor([&] { return session.terminalView().screen().visibleText().contains(answer); }, 60'000);
        report(answered ? "answered" : "never answered", session);
    }
    session.terminate();
    return taken && answered ? 0 : 1;
}
