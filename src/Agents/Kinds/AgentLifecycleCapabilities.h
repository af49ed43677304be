#pragma once

#include <QStringList>

namespace qm {

// What an agent's program can be asked at launch. Modes are the raw values of the
// launch configuration's session and permission modes, in menu order.
struct AgentLifecycleCapabilities {
    QStringList sessionModes;
    QStringList permissionModes;
    bool supportsModel = false;
    bool supportsReasoningEffort = false;
    bool supportsFastMode = false;
    bool supportsForkSession = false;
    bool supportsUpdate = false;
    // A new conversation can be given its identifier in advance.
    bool supportsNewSessionID = false;

    bool operator==(const AgentLifecycleCapabilities&) const = default;
};

}  // namespace qm
