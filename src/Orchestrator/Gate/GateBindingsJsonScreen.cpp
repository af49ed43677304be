#include "Orchestrator/Gate/GateBindingsJsonParts.h"

#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateBindingsJson::Parts {

void readScreenTargets(const QJsonObject&, GateBindings&) {}

void writeScreenTargets(QJsonObject&, const GateBindings&) {}

const QStringList& screenTargetKeys() {
    static const QStringList keys;
    return keys;
}

}  // namespace qm::GateBindingsJson::Parts
