#pragma once

#include <chrono>

#include <QObject>
#include <QString>

#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class RemoteControlBridge : public QObject {
public:
    using QObject::QObject;
    void forward(const AgentAttentionEvent& event) { (void)event; }
};

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing, so it needs none of the application's services.
// Remote control is never enabled until it is built.
class RemoteControlService : public QObject {
public:
    using QObject::QObject;
    bool isEnabled() const { return false; }
    RemoteControlBridge* bridge() const { return nullptr; }
    void start() {}
    void stop(const QString& announcing, std::chrono::milliseconds wait) {
        (void)announcing;
        (void)wait;
    }
};

}  // namespace qm
