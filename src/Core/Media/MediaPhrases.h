#pragma once

#include <algorithm>
#include <initializer_list>

#include <QList>
#include <QString>
#include <QStringList>

// Fixed phrases of the media policies as word lists, and how a list of words starts or ends
// with one. Pure; any thread.
namespace qm::MediaPhrases {

using Phrases = QList<QStringList>;

// Each text split at single spaces.
inline Phrases phrasesOf(std::initializer_list<const char*> texts) {
    Phrases phrases;
    for (const char* text : texts) phrases.append(QString::fromLatin1(text).split(u' '));
    return phrases;
}

// Longest first, so the longest matching phrase always wins; equal lengths keep their order.
inline Phrases longestFirst(Phrases phrases) {
    std::ranges::stable_sort(phrases, std::ranges::greater{}, &QStringList::size);
    return phrases;
}

inline bool startsWith(const QStringList& words, const QStringList& phrase) {
    return phrase.size() <= words.size() && std::equal(phrase.begin(), phrase.end(), words.begin());
}

inline bool endsWith(const QStringList& words, const QStringList& phrase) {
    return phrase.size() <= words.size() && std::equal(phrase.begin(), phrase.end(), words.end() - phrase.size());
}

}  // namespace qm::MediaPhrases
