#pragma once

#include <functional>

#include <QObject>
#include <QUuid>

#include "ComputerUse/Runtime/CuaDriverLifeline.h"

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class BackgroundComputerUseDrivers : public QObject {
public:
    using QObject::QObject;
    CuaDriverLifeline lifeline;
    std::function<bool(const QUuid& sessionID)> sessionIsAlive = [](const QUuid&) { return false; };
    void stopAll() {}
};

}  // namespace qm
