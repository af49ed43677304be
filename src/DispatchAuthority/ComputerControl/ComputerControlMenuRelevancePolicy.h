#pragma once

#include <QSet>
#include <QString>

// The significant words of a menu title, by which the planning snapshot keeps only the
// menu items that bear on the goal. Pure.
namespace qm::ComputerControlMenuRelevancePolicy {

const QSet<QString>& menuRoles();

// Folded words of at least three characters that are not filler.
QSet<QString> words(const QString& title);

}  // namespace qm::ComputerControlMenuRelevancePolicy
