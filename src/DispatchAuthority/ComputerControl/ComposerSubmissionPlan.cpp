#include "DispatchAuthority/ComputerControl/ComposerSubmissionPlan.h"

#include "DispatchAuthority/ComputerControl/ComposerEmptinessPolicy.h"

namespace qm {
namespace {

// Every run of white space and line ends becomes one space.
QString collapsedWhitespace(const QString& text) {
    QString collapsed;
    collapsed.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        const bool space = c.isSpace() || c == QChar(0x2028) || c == QChar(0x2029);
        if (space) {
            if (!inRun) collapsed.append(u' ');
            inRun = true;
        } else {
            collapsed.append(c);
            inRun = false;
        }
    }
    return collapsed;
}

}  // namespace

ComposerSubmissionPlan ComposerSubmissionPlan::plan(const QString& currentValue, const QString& message) {
    if (ComposerEmptinessPolicy::isEffectivelyEmpty(currentValue)) return {Kind::empty, {}};
    const QString trimmedMessage = ComposerEmptinessPolicy::trimmingStructuralEdges(message);
    const QString draft = ComposerEmptinessPolicy::trimmingStructuralEdges(currentValue);
    if (!trimmedMessage.isEmpty() && trimmedMessage == draft) return {Kind::holdsMessage, {}};
    if (draft.size() > maximumDraftLength) return {Kind::draftTooLong, {}};
    if (collapsedWhitespace(message).contains(collapsedWhitespace(draft))) return {Kind::draftInsideMessage, {}};
    return {Kind::otherDraft, draft};
}

}  // namespace qm
