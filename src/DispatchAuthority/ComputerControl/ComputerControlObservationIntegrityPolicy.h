#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the controller's window state says beyond its element list. Pure.
namespace qm::ComputerControlObservationIntegrityPolicy {

// The static texts and headings of a window's tree outline, in order, each once, at
// most 80 of at most 500 characters; the menu bar and what follows it are left out.
QStringList supplementalSemanticText(const QString& treeMarkdown);

// Whether the window state found the accessibility window it describes.
bool hasResolvedWindow(const QJsonObject& windowState);

}  // namespace qm::ComputerControlObservationIntegrityPolicy
