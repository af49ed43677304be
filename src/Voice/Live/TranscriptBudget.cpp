#include "Voice/Live/TranscriptBudget.h"

#include <algorithm>
#include <utility>

#include "Orchestrator/Authority/AuthorizationDenial.h"

namespace qm {

// A cut text must never be short enough for the gate to read it as what the user asked.
static_assert(TranscriptBudget::maximumTurnCharacters > IntentAuthority::maximumAuthorityCharacters);

TranscriptBudget::Kept TranscriptBudget::take(const QString& fragment) {
    const qsizetype room = maximumTurnCharacters - m_used;
    if (fragment.size() <= room) {
        m_used += fragment.size();
        return {fragment, 0, false};
    }
    const bool first = !std::exchange(m_cut, true);
    qsizetype keep = std::max<qsizetype>(room, 0);
    // Half a surrogate pair is no character.
    if (keep > 0 && fragment.at(keep - 1).isHighSurrogate()) --keep;
    m_used = maximumTurnCharacters;
    std::optional<QString> text;
    if (keep > 0) text = fragment.left(keep);
    return {std::move(text), fragment.size() - keep, first};
}

}  // namespace qm
