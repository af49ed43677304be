// terminal-ready: runs an agent's program in a terminal session as a card does, opening a
// saved conversation when given one (as a card does when it leaves its chat or is restored
// with one), and waits for the session to read it ready.
//
//   terminal-ready AGENT PROGRAM [CONVERSATION [RESTARTS]]
//
// AGENT is an agent's raw name ("opencode"); the program runs in the current folder with
// the current environment. With RESTARTS, the same session is then restarted on that
// conversation as many times, as a card restarts on a settings change, each restart
// waited for in turn. Prints the state reached, the title and the screen, and exits 0
// when the session read ready within 90 seconds each time, 1 when it never did, 2 on bad
// arguments, 3 when the agent ended refusing the conversation and the card offers its way
// on (the failure it shows is printed).
#include <cstdio>

#include <QCoreApplication>
#include <QDir>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Programs/Support/TerminalSessionRun.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3 || arguments.size() > 5) return 2;
    bool counted = true;
    const int restarts = arguments.size() == 5 ? arguments[4].toInt(&counted) : 0;
    if (!counted || restarts < 0) return 2;
    const std::optional<qm::AgentKind> agent = qm::AgentKinds::fromRawValue(arguments[1]);
    if (!agent || *agent == qm::AgentKind::shell) return 2;

    qm::TerminalAgentLaunchConfiguration launch;
    if (arguments.size() == 4) launch = launch.resuming(arguments[3], *agent);

    qm::SystemClock clock;
    qm::TerminalSession::Services services = qm::programs::terminalSessionServices(clock);
    services.failedResumeMessage = &qm::TerminalConversationRecoveryPolicy::failedResumeMessage;
    qm::TerminalSession session(QUuid::createUuid(), *agent, arguments[2], QDir::currentPath(), std::nullopt, launch,
                                true, services);

    const auto ready = [&] { return session.runtimeState() == qm::TerminalRuntimeState::ready; };
    qm::programs::waitFor([&] { return ready() || !session.isRunning(); }, 90'000);
    for (int restart = 1; restart <= restarts && ready(); ++restart) {
        session.relaunch(session.launchConfiguration().resuming(arguments[3], *agent));
        qm::programs::waitFor([&] { return ready() || !session.isRunning(); }, 90'000);
        std::printf("restart %d: %s\n", restart, ready() ? "ready" : "not ready");
    }
    const char* state = ready() ? "ready" : session.isRunning() ? "never ready" : "exited";
    std::printf("%s\ntitle: %s\n%s\n", state, qPrintable(session.reportedTerminalTitle()),
                session.terminalView().screen().visibleText().toUtf8().constData());
    if (!session.isRunning()) {
        const std::optional<QString>& failure = session.resumeFailure();
        std::printf("resume failure: %s\n", failure ? qPrintable(*failure) : "none");
        return failure ? 3 : 1;
    }
    const bool isReady = ready();
    session.terminate();
    return isReady ? 0 : 1;
}
