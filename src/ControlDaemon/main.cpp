// The local control service: serves one socket of tool calls over the desktop, or bridges
// a coding agent's MCP session on standard input and output to such a socket.
#include <signal.h>

#include <cstdio>
#include <optional>

#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QStringList>

#include "ControlDaemon/DaemonCommandLine.h"
#include "ControlDaemon/DaemonDesktop.h"
#include "ControlDaemon/DaemonDispatcher.h"
#include "ControlDaemon/DaemonServer.h"
#include "ControlDaemon/DaemonTermination.h"
#include "ControlDaemon/DaemonTools.h"
#include "ControlDaemon/McpBridge.h"
#include "ControlDaemon/SessionPolicy.h"
#include "Foundation/Runtime/Clock.h"

namespace {

using qm::ControlDaemon::DaemonCommandLine;

// Whatever it prints may reach a person or a model through the application: it never
// names the program itself.
int fail(int status, const QString& reason) {
    std::fprintf(stderr, "local control service: %s\n", qPrintable(reason));
    return status;
}

// Capture and the clipboard need the X display when there is one; without one (a
// Wayland session, a test) or when it cannot be reached, the daemon still answers, and
// its calls say why they fail.
void choosePlatform() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb;offscreen");
}

int serve(int argc, char** argv, const DaemonCommandLine& line) {
    using namespace qm::ControlDaemon;
    std::optional<SessionPolicy> policy;
    if (line.permissionMode == DaemonCommandLine::PermissionMode::bounded) {
        auto loaded = SessionPolicy::load(line.sessionPolicyPath);
        if (!loaded) return fail(1, loaded.error());
        policy = std::move(*loaded);
    }
    choosePlatform();
    QGuiApplication application(argc, argv);
    DaemonTools tools(realDesktop());
    DaemonDispatcher dispatcher(DaemonDispatcher::toolsOf(tools), {std::move(policy)}, qm::Clock::system());
    DaemonServer server({line.socketPath, line.pidFile,
                         [&dispatcher](const QByteArray& request) { return dispatcher.answer(request); }});
    const DaemonTermination termination({line.socketPath, line.pidFile});
    if (const auto listening = server.listen(); !listening) return fail(1, listening.error());
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // A client that hangs up must not end the daemon; writes report EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    QStringList words;
    for (int i = 1; i < argc; ++i) words.append(QString::fromLocal8Bit(argv[i]));
    const auto line = DaemonCommandLine::parse(words);
    if (!line) return fail(2, line.error());
    if (line->command == DaemonCommandLine::Command::mcp) {
        qm::ControlDaemon::McpBridge bridge(line->socketPath);
        return bridge.run(stdin, stdout);
    }
    return serve(argc, argv, *line);
}
