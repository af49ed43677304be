#include "Orchestrator/Gate/GateBindingsJsonParts.h"

#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateBindingsJson::Parts {

void readBrowserTargets(const QJsonObject&, GateBindings&) {}

void writeBrowserTargets(QJsonObject&, const GateBindings&) {}

const QStringList& browserTargetKeys() {
    static const QStringList keys;
    return keys;
}

}  // namespace qm::GateBindingsJson::Parts
