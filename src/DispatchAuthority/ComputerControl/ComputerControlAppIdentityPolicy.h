#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

// The spoken forms under which an app may be named.
namespace qm::ComputerControlAppIdentityPolicy {

// Folded for case and diacritics in the user's locale; words of letters and numbers
// joined by single spaces. "Text-Edit" gives "text edit"; "TextEdit" stays one word.
QString foldedWordForm(const QString& text);

// Extra spoken names of a few well-known apps, by lower-case app id.
const QList<std::pair<QString, QStringList>>& builtInAliases();

// The display name, the executable name and the built-in aliases in folded word form,
// once each, sorted.
QStringList spokenNames(const QString& displayName, const QString& appId, const std::optional<QString>& executableName);

}  // namespace qm::ComputerControlAppIdentityPolicy
