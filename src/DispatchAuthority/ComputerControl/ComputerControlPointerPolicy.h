#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Which pointer actions and modifier keys a click at a point of a screenshot may use. Pure.
namespace qm::ComputerControlPointerPolicy {

const QSet<QString>& pointerActions();
const QSet<QString>& modifierNames();
// Pointer actions that take no modifiers.
const QSet<QString>& unmodifiedActions();

// A pointer action with distinct known modifiers, and none for a double click or hover.
bool allows(const QString& action, const QStringList& modifiers);

}  // namespace qm::ComputerControlPointerPolicy
