#include "Orchestrator/Authority/PayloadBoundaryTools.h"

#include "Orchestrator/Authority/WordRules.h"

namespace qm::IntentAuthority {

bool payloadLooksContaminated(const QString& payload, const QString& utterance, const QStringList& targetTerms) {
    const QStringList payloadWords = payloadBoundaryWords(payload);
    const QStringList utteranceWords = payloadBoundaryWords(utterance);
    if (payloadWords.size() < 3 || utteranceWords.size() < 4) return false;
    if (static_cast<double>(payloadWords.size()) / static_cast<double>(utteranceWords.size()) < 0.75) return false;
    const QString spaced = u' ' + payloadWords.join(u' ') + u' ';
    for (const QString& term : targetTerms) {
        const QStringList termWords = payloadBoundaryWords(term);
        if (termWords.isEmpty()) continue;
        if (spaced.contains(u' ' + termWords.join(u' ') + u' ')) return true;
    }
    return false;
}

}  // namespace qm::IntentAuthority
