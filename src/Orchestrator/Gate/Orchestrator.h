#pragma once

#include <QObject>

namespace qm {

class AppServices;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class Orchestrator : public QObject {
public:
    explicit Orchestrator(AppServices& services, QObject* parent = nullptr) : QObject(parent) { (void)services; }
    // No authorisation is held in memory yet.
    void clearEphemeralAuthorizationState() {}
};

}  // namespace qm
