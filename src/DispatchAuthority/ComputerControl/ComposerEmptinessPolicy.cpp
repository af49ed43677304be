#include "DispatchAuthority/ComputerControl/ComposerEmptinessPolicy.h"

namespace qm::ComposerEmptinessPolicy {
namespace {

// Every placeholder is one UTF-16 unit, so units stand for scalars here.
bool isPlaceholder(QChar c) {
    switch (c.unicode()) {
    case 0x000A:
    case 0x2028:
    case 0x2029:
    case 0x200B:
    case 0xFEFF: return true;
    default: return false;
    }
}

}  // namespace

bool isEffectivelyEmpty(const QString& text) {
    if (text.size() > 2) return false;
    for (const QChar c : text)
        if (!isPlaceholder(c)) return false;
    return true;
}

QString trimmingStructuralEdges(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isPlaceholder(text.at(start))) ++start;
    while (end > start && isPlaceholder(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

}  // namespace qm::ComposerEmptinessPolicy
