#pragma once

#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"

// The tools whose payload the gate settles against the user's words before anything is
// written, with what their payload is and what names its routing target. Pure; any thread.
namespace qm {

struct ToolPayloadBoundary {
    // The argument keys that hold the payload, in the order they are reconciled.
    QStringList argKeys;
    // What the payload is for, as the text model is told.
    QString purpose;
    // Argument keys whose values name the routing target.
    QStringList targetArgKeys;
    // Fixed words that name the target.
    QStringList staticTargetTerms;
    bool mediaIdentity = false;
};

// None for a tool whose payload is not settled.
const ToolPayloadBoundary* payloadBoundary(ToolName name);

}  // namespace qm
