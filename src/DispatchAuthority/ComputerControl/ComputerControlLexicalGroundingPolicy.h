#pragma once

#include <QString>
#include <QStringList>

// Whether the user's own words single out the chosen control among the visible ones.
// Pure.
namespace qm::ComputerControlLexicalGroundingPolicy {

// Words folded for case, diacritics and width, in order with repeats.
QStringList words(const QString& text);

// True when some word of the utterance, other than filler, app names and short words
// (numbers excepted), is in the chosen title and in no other title.
bool uniquelyGrounds(const QString& selectedTitle, const QStringList& otherTitles, const QString& utterance,
                     const QStringList& appNames);

}  // namespace qm::ComputerControlLexicalGroundingPolicy
