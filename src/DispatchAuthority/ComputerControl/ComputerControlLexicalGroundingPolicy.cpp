#include "DispatchAuthority/ComputerControl/ComputerControlLexicalGroundingPolicy.h"

#include <QSet>

#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlLexicalGroundingPolicy {
namespace {

const QSet<QString>& ignoredWords() {
    static const QSet<QString> words{"a",    "an",   "and",  "app",  "at",     "button", "choose", "click", "for",
                                     "from", "go",   "in",   "into", "it",     "me",     "my",     "now",   "of",
                                     "on",   "onto", "open", "or",   "please", "press",  "select", "show",  "switch",
                                     "tap",  "that", "the",  "then", "this",   "to",     "with"};
    return words;
}

QSet<QString> wordSet(const QString& text) {
    const QStringList list = words(text);
    return QSet<QString>(list.begin(), list.end());
}

bool isDigits(const QString& word) {
    for (const QChar c : word)
        if (!c.isDigit()) return false;
    return true;
}

}  // namespace

QStringList words(const QString& text) { return UnicodeText::words(text, {.widthInsensitive = true}); }

bool uniquelyGrounds(const QString& selectedTitle, const QStringList& otherTitles, const QString& utterance,
                     const QStringList& appNames) {
    QSet<QString> ignored = ignoredWords();
    for (const QString& app : appNames) ignored |= wordSet(app);
    const QSet<QString> selected = wordSet(selectedTitle);
    if (selected.isEmpty()) return false;
    QList<QSet<QString>> others;
    for (const QString& title : otherTitles) others.append(wordSet(title));

    for (const QString& word : wordSet(utterance)) {
        if (ignored.contains(word)) continue;
        if (UnicodeText::characterCount(word) <= 2 && !isDigits(word)) continue;
        if (!selected.contains(word)) continue;
        bool elsewhere = false;
        for (const QSet<QString>& other : others) elsewhere = elsewhere || other.contains(word);
        if (!elsewhere) return true;
    }
    return false;
}

}  // namespace qm::ComputerControlLexicalGroundingPolicy
