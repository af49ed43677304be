#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Whether a control's label names a consequential act (buying, deleting, sending,
// signing out ...), so that pressing it needs an independent check. Pure.
namespace qm::ComputerControlConsequencePolicy {

const QSet<QString>& consequentialWords();
// Verb and the objects that make it consequential ("cancel subscription", "log out").
const QList<std::pair<QString, QSet<QString>>>& consequentialPairs();

// Labels in scripts whose words this cannot read count as consequential.
bool isConsequential(const QString& label);
// True unless exactly one label is given and it is not consequential.
bool requiresIndependentCheck(const QStringList& labels);

}  // namespace qm::ComputerControlConsequencePolicy
