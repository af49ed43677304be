#include "DispatchAuthority/ComputerControl/ComputerControlMenuRelevancePolicy.h"

#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlMenuRelevancePolicy {
namespace {

const QSet<QString>& ignoredWords() {
    static const QSet<QString> words{"the",  "and", "for",  "with", "from",   "into", "this", "that",
                                     "then", "you", "your", "app",  "please", "can",  "now"};
    return words;
}

}  // namespace

const QSet<QString>& menuRoles() {
    static const QSet<QString> roles{"AXMenuItem", "AXMenuBarItem", "AXMenu", "AXMenuBar"};
    return roles;
}

QSet<QString> words(const QString& title) {
    QSet<QString> kept;
    for (const QString& word : UnicodeText::words(title))
        if (UnicodeText::characterCount(word) >= 3 && !ignoredWords().contains(word)) kept.insert(word);
    return kept;
}

}  // namespace qm::ComputerControlMenuRelevancePolicy
