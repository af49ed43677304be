#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The pure rules by which the in-process Accessibility executor acts without guessing:
// what a bound control and a live element are, when a live element is the bound
// control, and when a synthetic click at a control's centre lands on it alone. Any thread.
namespace qm::ComputerControl {

// A control as it was bound, from a numbered control's role, title, value and enabled.
struct HostAXSemanticControlIdentity {
    QString role;
    QString title;
    // When empty, any live value matches.
    QString value;
    bool enabled = false;

    bool operator==(const HostAXSemanticControlIdentity&) const = default;
};

// A live element as the executor reads it: role and labels sanitised, value as read.
struct HostAXSemanticCandidateIdentity {
    QString role;
    QStringList labels;
    QString value;
    bool enabled = true;
    bool supportsPress = false;

    bool operator==(const HostAXSemanticCandidateIdentity&) const = default;
};

namespace HostAXPostPressSettler {

// How the wait after a press ended.
enum class Outcome { settled, unchanged, cancelled, unavailable, timedOut };

// The case name, as messages write it ("timedOut").
QString caseName(Outcome outcome);

}  // namespace HostAXPostPressSettler

namespace HostAXSemanticMatchPolicy {

// Whether the live element is the bound control: both enabled, pressable, same role, the
// title one whole label, and the bound value (when there was one) equal to the live one.
// Texts compare as canonically equivalent Unicode, without folding or trimming.
bool matches(const HostAXSemanticControlIdentity& requested, const HostAXSemanticCandidateIdentity& candidate);

}  // namespace HostAXSemanticMatchPolicy

namespace HostAXPointerClickPolicy {

// The roles a click must not land on when they lie over or inside the target.
const QSet<QString>& interactiveRoles();

// `rolesBelowTarget`: the roles met climbing from the hit element towards the target,
// the hit element included and the target excluded; `reachedTarget`: whether the climb
// got there. Safe only on the target or a non-interactive part of it.
bool hitIsSafe(const QStringList& rolesBelowTarget, bool reachedTarget);

}  // namespace HostAXPointerClickPolicy

}  // namespace qm::ComputerControl
