#pragma once

#include <optional>

#include <QHash>
#include <QSet>
#include <QString>

// Short, fixed hints on how well-known apps are laid out, for the planning models.
namespace qm::ComputerUseAppPlaybook {

// Lower-case app id to hint.
const QHash<QString, QString>& guides();
// Browsers share one hint.
const QSet<QString>& browsers();
const QString& browserGuide();

// The hint for an app, in any letter case of its identifier; none for an unknown app.
std::optional<QString> guide(const QString& appId);

}  // namespace qm::ComputerUseAppPlaybook
