#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QStringList>

// Whether an editor or a search field visibly belongs to the destination the user named
// ("the design channel", "Bob", "general in the Acme workspace", "me"), from words alone.
// Texts are compared in destination form: folded for case and diacritics in the user's
// locale, reduced to runs of letters and numbers joined by single spaces. Pure.
namespace qm::ComputerControlDestinationPolicy {

QString destinationForm(const QString& text);

bool isSelfDestination(const QString& destination);
// The name without a leading article or filler word and a trailing filler or
// "direct message": "The #design channel" gives "design".
QString strippedName(const QString& name);
// The name and, after a rightmost "in the Acme workspace" or the like, the container.
std::pair<QString, std::optional<QString>> destinationParts(const QString& destination);
// Search, find, quick-switch and jump-to fields; never a secure field or a text area.
bool isNavigationField(const QString& role, const QString& title);
// Whether typing `text` into that field is a query for the destination (or for the
// signed-in user when the destination is the user).
bool permitsNavigationQuery(const QString& expectedDestination, const QString& text, const QString& editorRole,
                            const QString& editorTitle, const std::optional<QString>& currentUserIdentity);
// What to type into a search field to find the destination; none for the user or an
// empty name.
std::optional<QString> searchQuery(const QString& destination);
// Whether the editor visibly belongs to the destination; the editor's value takes no part.
bool editorMatches(const QString& expectedDestination, const QString& editorTitle, const QString& editorValue,
                   const QString& windowTitle, const QStringList& boundRegionHeadings,
                   const std::optional<QString>& currentUserIdentity);
// The signed-in user named by "User: ..." account controls, when exactly one is named.
std::optional<QString> currentUserIdentity(const QStringList& accountControlTitles);

}  // namespace qm::ComputerControlDestinationPolicy
