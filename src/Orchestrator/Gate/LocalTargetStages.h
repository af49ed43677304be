#pragma once

#include <optional>

#include <QJsonObject>

#include "Core/Execution/BoundFilesystemEntry.h"

namespace qm {

class Orchestrator;
struct GateCall;

// The gate's binding of local targets: the one file or folder a read or listing names, by
// device and inode, and the screen frame that may vouch for one shell command. Main thread
// only; neither suspends.
struct LocalTargetStages {
    // An exit result, or none to go on.
    static std::optional<QJsonObject> bindFilesystemTarget(Orchestrator& gate, GateCall& call);
    // Never ends the call.
    static void bindShellCommandAuthority(Orchestrator& gate, GateCall& call);

    // The entry of `kind` that the call's "path" names; none when the path is missing, blank
    // or names no such entry.
    static std::optional<BoundFilesystemEntry> bindFilesystemReadTarget(const QJsonObject& args,
                                                                        BoundFilesystemEntry::Kind kind);
};

}  // namespace qm
