// terminal-deliver: runs an agent's program in a terminal session as a card does, waits
// for the session to read it ready, delivers one prompt with Return and waits for the
// session to see the agent take it.
//
//   terminal-deliver AGENT PROGRAM PROMPT [ANSWER]
//   terminal-deliver --held AGENT PROGRAM PROMPT QUESTION
//   terminal-deliver --early AGENT PROGRAM PROMPT QUESTION ANSWER
//
// AGENT is an agent's raw name ("gemini"); the program runs in the current folder with
// the current environment. Prints what happened and the screen, and exits 0 when the
// agent took the prompt (and, given ANSWER, then showed it on screen within 60 seconds),
// 1 when it never read ready, never took the prompt or never answered, 2 on bad arguments.
// With --held the agent is to hold up a choice of its own whose words hold QUESTION: exits 0
// when the session read it and refused the prompt without typing it, 1 otherwise.
// With --early the prompt is sent as the agent starts, as one for an agent not yet at its
// prompt is, and the agent is to hold up such a choice: exits 0 when the prompt waited
// untyped behind it and, once the choice was answered with its second option (Down, Return,
// as a user does), was written, taken and then ANSWER showed; 1 otherwise.
#include <algorithm>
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

// The prompt is sent before the agent shows its prompt: it must wait untyped behind the
// agent's choice, and go once the user answered it.
int deliverEarly(qm::TerminalSession& session, const QString& prompt, const QString& question, const QString& answer) {
    qm::TerminalSession::InjectionRequest request;
    request.prompt = prompt;
    request.submit = true;
    request.composerRequirement = qm::TerminalInjectionComposerRequirement::empty;
    request.awaitsReadyComposer = true;
    const qm::TerminalDeliveryTicket ticket = session.inject(std::move(request));
    const auto asks = [&] { return session.attentionMessage().value_or(QString()).contains(question); };
    if (!waitFor([&] { return asks() || ticket.isFinished(); }, 90'000) || ticket.isFinished()) {
        report(ticket.isFinished() ? "not held" : "never asked", session);
        return 1;
    }
    report("held", session);
    const auto onSecond = [&] {
        const QStringList rows = session.terminalView().screen().visibleText().split(u'\n');
        return std::ranges::any_of(rows, [](const QString& row) {
            const QString shown = row.trimmed();
            return (shown.startsWith(u'\u203A') || shown.startsWith(u'\u276F')) &&
                   shown.mid(1).trimmed().startsWith(QLatin1String("2."));
        });
    };
    // A key sent as the choice opens may be lost: Down again until the cursor moved.
    for (int attempt = 0; attempt < 10 && !onSecond(); ++attempt) {
        if (!session.sendInput("\x1b[B")) return 1;
        waitFor(onSecond, 2'000);
    }
    if (!onSecond()) {
        report("the cursor never moved", session);
        return 1;
    }
    if (ticket.isFinished() || !session.sendInput("\r")) {
        report("not held", session);
        return 1;
    }
    if (!waitFor([&] { return ticket.isFinished(); }, 60'000) ||
        ticket.state() != qm::TerminalDeliveryTicket::State::written) {
        report("not written after the choice", session);
        return 1;
    }
    const bool taken = QCoro::waitFor(session.awaitSubmittedPromptAcceptanceEvidence(std::chrono::seconds(10)));
    const bool answered =
        taken && waitFor([&] { return session.terminalView().screen().visibleText().contains(answer); }, 60'000);
    report(answered ? "answered" : taken ? "never answered" : "not taken", session);
    session.terminate();
    return answered ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const bool held = arguments.size() == 6 && arguments[1] == QLatin1String("--held");
    const bool early = arguments.size() == 7 && arguments[1] == QLatin1String("--early");
    if (held || early) arguments.removeAt(1);
    if (early && arguments.size() != 6) return 2;
    if (!early && arguments.size() != 4 && arguments.size() != 5) return 2;
    const std::optional<qm::AgentKind> agent = qm::AgentKinds::fromRawValue(arguments[1]);
    if (!agent || *agent == qm::AgentKind::shell) return 2;

    qm::SystemClock clock;
    qm::TerminalSession session(QUuid::createUuid(), *agent, arguments[2], QDir::currentPath(), std::nullopt,
                                qm::TerminalAgentLaunchConfiguration{}, true,
                                qm::programs::terminalSessionServices(clock));

    if (held) return deliverIntoChoice(session, arguments[3], arguments[4]);
    if (early) return deliverEarly(session, arguments[3], arguments[4], arguments[5]);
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
