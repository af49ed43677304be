#pragma once

#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>

#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/TerminalSession.h"

// What the terminal programs share: a terminal session set up as a card's, in this
// process's folder and environment, and a wait that keeps its events flowing.
namespace qm::programs {

inline TerminalSession::Services terminalSessionServices(Clock& clock) {
    TerminalSession::Services services;
    services.clock = &clock;
    services.environment = QProcessEnvironment::systemEnvironment();
    services.homeDirectory = QDir::homePath();
    services.temporaryDirectory = QDir::tempPath();
    services.runDiscoveryProcess = {};
    services.conversations = {};
    return services;
}

// Whether `done` came true within the time, events running meanwhile.
inline bool waitFor(const std::function<bool()>& done, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (done()) return true;
    }
    return false;
}

}  // namespace qm::programs
