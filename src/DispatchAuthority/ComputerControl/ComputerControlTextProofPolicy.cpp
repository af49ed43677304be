#include "DispatchAuthority/ComputerControl/ComputerControlTextProofPolicy.h"

#include "DispatchAuthority/ComputerControl/ComposerEmptinessPolicy.h"

namespace qm::ComputerControlTextProofPolicy {
namespace {

bool splitsSurrogatePair(const QString& text, qint64 position) {
    return position > 0 && position < text.size() && text.at(position - 1).isHighSurrogate() &&
           text.at(position).isLowSurrogate();
}

}  // namespace

std::optional<QString> expectedValue(const QString& before, const QString& insertion, bool replacing,
                                     const std::optional<TextSelection>& selectedRange) {
    if (replacing || ComposerEmptinessPolicy::isEffectivelyEmpty(before)) return insertion;
    if (!selectedRange) return std::nullopt;
    const auto [location, length] = *selectedRange;
    if (location == notFound || location < 0 || length < 0) return std::nullopt;
    // Written so that a huge length cannot overflow the sum.
    if (location > before.size() || length > before.size() - location) return std::nullopt;
    if (splitsSurrogatePair(before, location) || splitsSurrogatePair(before, location + length)) return std::nullopt;
    QString value = before;
    value.replace(location, length, insertion);
    return value;
}

bool valueMatches(const QString& value, const QString& expected) {
    if (value == expected) return true;
    const QString trimmed = ComposerEmptinessPolicy::trimmingStructuralEdges(expected);
    if (trimmed.isEmpty()) return false;
    return ComposerEmptinessPolicy::trimmingStructuralEdges(value) == trimmed;
}

bool provesInsertion(const QString& before, const QString& after, const QString& text) {
    if (text.isEmpty()) return false;
    if (after.size() != before.size() + text.size()) return false;
    for (qsizetype at = after.indexOf(text); at >= 0; at = after.indexOf(text, at + 1)) {
        QString removed = after;
        removed.remove(at, text.size());
        if (removed == before) return true;
    }
    return false;
}

}  // namespace qm::ComputerControlTextProofPolicy
