#include "Orchestrator/Authority/EffectRules.h"

namespace qm::IntentAuthority::effect {

QList<RuleRow> canvasEffectRules() { return {}; }

}  // namespace qm::IntentAuthority::effect
