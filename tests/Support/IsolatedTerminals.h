#pragma once

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::test {

// Sessions start a quiet shell in `home` with a plain environment, never the user's
// files: a start-up folder of its own keeps the user's zsh files out, and no agent
// discovery or live conversation hook runs.
inline void isolateTerminalSessions(TerminalSession::Services& services, const QString& home, Clock* clock = nullptr) {
    const QString quiet = QDir(home).filePath(QStringLiteral("zdotdir"));
    QDir().mkpath(quiet);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("ZDOTDIR"), quiet);
    if (clock) services.clock = clock;
    services.environment = environment;
    services.homeDirectory = home;
    services.temporaryDirectory = home;
    services.runDiscoveryProcess = {};
    services.conversations = {};
}

// The same for every session the manager makes from now on.
inline void isolateTerminalSessions(TerminalManager& terminals, const QString& home, Clock* clock = nullptr) {
    TerminalSession::Services services = terminals.sessionServices();
    isolateTerminalSessions(services, home, clock);
    terminals.setSessionServices(std::move(services));
}

}  // namespace qm::test
