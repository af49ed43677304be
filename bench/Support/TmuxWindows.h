#pragma once

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace qm::bench {

// The reference for many shells at once: a tmux server of its own (private socket, no
// configuration of the user's) holding `count` windows, each running `shell` as a login
// shell in `environment`, as a terminal card runs it. Made in one client call, as a
// script would; timed until the server lists every window's pane with its process.
struct TmuxWindows {
    double seconds = 0;
    // The server's resident memory once it holds them (the shells are processes of their own).
    double residentMegabytes = 0;
};

namespace tmuxdetail {

inline std::optional<QString> run(const QString& socket, const QString& configuration, const QStringList& arguments,
                                  const QProcessEnvironment& environment) {
    QProcess tmux;
    tmux.setProcessEnvironment(environment);
    tmux.start(QStringLiteral("tmux"),
               QStringList{QStringLiteral("-S"), socket, QStringLiteral("-f"), configuration} + arguments);
    if (!tmux.waitForFinished(120000) || tmux.exitStatus() != QProcess::NormalExit || tmux.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tmux.readAllStandardOutput());
}

inline double residentMegabytesOf(const QString& pid) {
    std::ifstream status("/proc/" + pid.trimmed().toStdString() + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

}  // namespace tmuxdetail

// None when tmux is missing or refused.
inline std::optional<TmuxWindows> openTmuxWindows(int count, const QString& shell,
                                                  const QProcessEnvironment& environment) {
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("socket"));
    const QString configuration = folder.filePath(QStringLiteral("tmux.conf"));
    {
        std::ofstream conf(configuration.toStdString());
        conf << "set -g default-shell " << shell.toStdString() << "\n";
    }
    QStringList script{QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"),
                       QStringLiteral("100"),         QStringLiteral("-y"), QStringLiteral("30")};
    for (int i = 1; i < count; ++i) script << QStringLiteral(";") << QStringLiteral("new-window");

    // The server goes whatever happens: one refused part way (no pseudo-terminal left) would
    // otherwise keep the windows it made, and every shell in them, after the run.
    struct ServerEnd {
        const QString& socket;
        const QString& configuration;
        const QProcessEnvironment& environment;
        ~ServerEnd() {
            (void)tmuxdetail::run(socket, configuration, QStringList{QStringLiteral("kill-server")}, environment);
        }
    } serverEnd{socket, configuration, environment};

    const auto start = std::chrono::steady_clock::now();
    if (!tmuxdetail::run(socket, configuration, script, environment)) return std::nullopt;
    const QStringList listing{QStringLiteral("list-panes"), QStringLiteral("-a"), QStringLiteral("-F"),
                              QStringLiteral("#{pane_pid}")};
    std::optional<QString> panes;
    while ((panes = tmuxdetail::run(socket, configuration, listing, environment)) &&
           panes->split(u'\n', Qt::SkipEmptyParts).size() < count) {}
    TmuxWindows result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::optional<QString> server = tmuxdetail::run(
        socket, configuration,
        QStringList{QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pid}")}, environment);
    if (server) result.residentMegabytes = tmuxdetail::residentMegabytesOf(*server);
    if (!panes) return std::nullopt;
    return result;
}

}  // namespace qm::bench
