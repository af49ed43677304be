#include "Orchestrator/Authority/EffectRules.h"

namespace qm::IntentAuthority::effect {

QList<RuleRow> terminalEffectRules() { return {}; }

}  // namespace qm::IntentAuthority::effect
