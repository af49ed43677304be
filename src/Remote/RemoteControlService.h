#pragma once

#include <chrono>

#include <QObject>
#include <QString>

#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

class AppServices;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class RemoteControlBridge : public QObject {
public:
    using QObject::QObject;
    void forward(const AgentAttentionEvent& event) { (void)event; }
};

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
// Remote control is never enabled until it is built.
class RemoteControlService : public QObject {
public:
    explicit RemoteControlService(AppServices& services, QObject* parent = nullptr) : QObject(parent) {
        (void)services;
    }
    bool isEnabled() const { return false; }
    RemoteControlBridge* bridge() const { return nullptr; }
    void start() {}
    void stop(const QString& announcing, std::chrono::milliseconds wait) {
        (void)announcing;
        (void)wait;
    }
};

}  // namespace qm
