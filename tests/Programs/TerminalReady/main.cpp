// terminal-ready: runs an agent's program in a terminal session as a card does, opening a
// saved conversation when given one (as a card does when it leaves its chat or is restored
// with one), and waits for the session to read it ready.
//
//   terminal-ready AGENT PROGRAM [CONVERSATION]
//
// AGENT is an agent's raw name ("opencode"); the program runs in the current folder with
// the current environment. Prints the state reached, the title and the screen, and exits 0
// when the session read ready within 90 seconds, 1 when it never did, 2 on bad arguments.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Programs/Support/TerminalSessionRun.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 && arguments.size() != 4) return 2;
    const std::optional<qm::AgentKind> agent = qm::AgentKinds::fromRawValue(arguments[1]);
    if (!agent || *agent == qm::AgentKind::shell) return 2;

    qm::TerminalAgentLaunchConfiguration launch;
    if (arguments.size() == 4) launch = launch.resuming(arguments[3], *agent);

    qm::SystemClock clock;
    qm::TerminalSession session(QUuid::createUuid(), *agent, arguments[2], QDir::currentPath(), std::nullopt, launch,
                                true, qm::programs::terminalSessionServices(clock));

    const bool ready =
        qm::programs::waitFor([&] { return session.runtimeState() == qm::TerminalRuntimeState::ready; }, 90'000);
    std::printf("%s\ntitle: %s\n%s\n", ready ? "ready" : "never ready", qPrintable(session.reportedTerminalTitle()),
                session.terminalView().screen().visibleText().toUtf8().constData());
    session.terminate();
    return ready ? 0 : 1;
}
