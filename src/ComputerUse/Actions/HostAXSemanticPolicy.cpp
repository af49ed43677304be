#include "ComputerUse/Actions/HostAXSemanticPolicy.h"

#include <algorithm>

namespace qm::ComputerControl {

namespace {

// Equal as Unicode text: a precomposed and a decomposed letter are the same.
bool sameHostAXText(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

}  // namespace

namespace HostAXPostPressSettler {

QString caseName(Outcome outcome) {
    switch (outcome) {
    case Outcome::settled: return QStringLiteral("settled");
    case Outcome::unchanged: return QStringLiteral("unchanged");
    case Outcome::cancelled: return QStringLiteral("cancelled");
    case Outcome::unavailable: return QStringLiteral("unavailable");
    case Outcome::timedOut: return QStringLiteral("timedOut");
    }
    return QStringLiteral("unavailable");
}

}  // namespace HostAXPostPressSettler

namespace HostAXSemanticMatchPolicy {

bool matches(const HostAXSemanticControlIdentity& requested, const HostAXSemanticCandidateIdentity& candidate) {
    if (!requested.enabled || !candidate.enabled || !candidate.supportsPress) return false;
    if (requested.role.isEmpty() || requested.title.isEmpty()) return false;
    if (!sameHostAXText(candidate.role, requested.role)) return false;
    const bool labelled = std::ranges::any_of(
        candidate.labels, [&](const QString& label) { return sameHostAXText(label, requested.title); });
    if (!labelled) return false;
    return requested.value.isEmpty() || sameHostAXText(candidate.value, requested.value);
}

}  // namespace HostAXSemanticMatchPolicy

namespace HostAXPointerClickPolicy {

const QSet<QString>& interactiveRoles() {
    static const QSet<QString> roles{
        QStringLiteral("AXButton"),
        QStringLiteral("AXCheckBox"),
        QStringLiteral("AXRadioButton"),
        QStringLiteral("AXPopUpButton"),
        QStringLiteral("AXMenuButton"),
        QStringLiteral("AXTextField"),
        QStringLiteral("AXTextArea"),
        QStringLiteral("AXSecureTextField"),
        QStringLiteral("AXComboBox"),
        QStringLiteral("AXSearchField"),
        QStringLiteral("AXSlider"),
        QStringLiteral("AXIncrementor"),
        QStringLiteral("AXDisclosureTriangle"),
        QStringLiteral("AXSwitch"),
        QStringLiteral("AXToggle"),
    };
    return roles;
}

bool hitIsSafe(const QStringList& rolesBelowTarget, bool reachedTarget) {
    if (!reachedTarget) return false;
    return std::ranges::none_of(rolesBelowTarget,
                                [](const QString& role) { return interactiveRoles().contains(role); });
}

}  // namespace HostAXPointerClickPolicy

}  // namespace qm::ComputerControl
