#include "Orchestrator/Authority/EffectRules.h"

namespace qm::IntentAuthority::effect {

QList<RuleRow> systemEffectRules() { return {}; }

}  // namespace qm::IntentAuthority::effect
