#pragma once

#include <functional>
#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

// Titles for new terminal cards: the user's own title made unique, or a short code
// name that is easy to say. Pure apart from the random pick when no chooser is given.
namespace qm::TerminalSessionNamingPolicy {

// Given how many names are free, answers the index of the one to take.
using IndexChooser = std::function<int(int count)>;

// The sixteen code names, in the order they are offered.
const QStringList& codenames();

// The titles in use, compared caselessly, kept by whoever names many cards in a row so
// that each new title costs the same however many are in use. Valid while titles are only
// added to it: one renamed or gone needs it made afresh.
class UsedTitles {
public:
    explicit UsedTitles(const QStringList& titles = {});
    bool contains(const QString& title) const;
    void add(const QString& title);
    qsizetype size() const { return m_caseless.size(); }

    // Every code name of the passes before this one is in use.
    int firstOpenPass = 1;

private:
    QSet<QString> m_caseless;
};

// The new card's title, never empty, and added to `used`.
QString title(const std::optional<QString>& requestedTitle, UsedTitles& used, const IndexChooser& chooseIndex = {});
// The same for one title: `usedTitles` are compared caselessly.
QString title(const std::optional<QString>& requestedTitle, const QStringList& usedTitles,
              const IndexChooser& chooseIndex = {});

// The request without control and format characters, white space collapsed to
// single spaces, cut to 48 user-perceived characters; nothing when that leaves
// nothing or only a generic agent word.
std::optional<QString> normalizedExplicitTitle(const std::optional<QString>& requestedTitle);

}  // namespace qm::TerminalSessionNamingPolicy
