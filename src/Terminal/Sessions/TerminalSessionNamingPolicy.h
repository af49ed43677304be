#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

// Titles for new terminal cards: the user's own title made unique, or a short code
// name that is easy to say. Pure apart from the random pick when no chooser is given.
namespace qm::TerminalSessionNamingPolicy {

// Given how many names are free, answers the index of the one to take.
using IndexChooser = std::function<int(int count)>;

// The sixteen code names, in the order they are offered.
const QStringList& codenames();

// The new card's title, never empty. `usedTitles` are compared caselessly.
QString title(const std::optional<QString>& requestedTitle, const QStringList& usedTitles,
              const IndexChooser& chooseIndex = {});

// The request without control and format characters, white space collapsed to
// single spaces, cut to 48 user-perceived characters; nothing when that leaves
// nothing or only a generic agent word.
std::optional<QString> normalizedExplicitTitle(const std::optional<QString>& requestedTitle);

}  // namespace qm::TerminalSessionNamingPolicy
