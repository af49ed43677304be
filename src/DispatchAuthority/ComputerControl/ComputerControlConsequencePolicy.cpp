#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"

#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlConsequencePolicy {

const QSet<QString>& consequentialWords() {
    static const QSet<QString> words{
        "accept",   "agree",     "allow",       "approve", "authorize", "authorise", "billing", "block",
        "book",     "buy",       "call",        "charge",  "checkout",  "comment",   "confirm", "decline",
        "delete",   "deploy",    "deposit",     "dial",    "discard",   "donate",    "empty",   "erase",
        "facetime", "follow",    "format",      "forward", "grant",     "install",   "invite",  "join",
        "leave",    "login",     "logout",      "merge",   "order",     "password",  "pay",     "payment",
        "post",     "publish",   "purchase",    "push",    "quit",      "record",    "reject",  "release",
        "remove",   "renew",     "reply",       "report",  "reserve",   "send",      "share",   "sign",
        "signin",   "signout",   "signup",      "submit",  "subscribe", "transfer",  "trash",   "tweet",
        "unfollow", "uninstall", "unsubscribe", "upgrade", "upload",    "vote",      "wipe",    "withdraw"};
    return words;
}

const QList<std::pair<QString, QSet<QString>>>& consequentialPairs() {
    static const QList<std::pair<QString, QSet<QString>>> pairs{
        {"cancel",
         {"subscription", "order", "plan", "membership", "booking", "reservation", "meeting", "event", "account",
          "payment", "trip"}},
        {"clear", {"history", "data", "cache", "cookies", "conversation", "chat", "all"}},
        {"log", {"in", "out", "off"}},
        {"close", {"account"}},
        {"reset", {"password", "settings", "account", "device", "all"}},
    };
    return pairs;
}

bool isConsequential(const QString& label) {
    const QString folded = UnicodeText::folded(label);
    for (const char32_t scalar : folded.toUcs4())
        if (scalar >= 0x250 && UnicodeText::isLetter(scalar)) return true;
    const QStringList words = UnicodeText::words(label);
    for (const QString& word : words)
        if (consequentialWords().contains(word)) return true;
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        for (const auto& [verb, objects] : consequentialPairs())
            if (words.at(i) == verb && objects.contains(words.at(i + 1))) return true;
    }
    return false;
}

bool requiresIndependentCheck(const QStringList& labels) {
    return labels.size() != 1 || isConsequential(labels.first());
}

std::optional<QString> shortcutQuestion(const QString& keys) {
    if (std::optional<QString> question = ComputerControlPolicy::destructiveShortcutQuestion(keys)) return question;
    const std::optional<ComputerControlPolicy::CanonicalShortcut> chord =
        ComputerControlPolicy::canonicalShortcut(keys);
    if (!chord) return std::nullopt;
    QSet<QString> modifiers = chord->modifiers;
    modifiers.remove(QStringLiteral("fn"));
    // Closing a tab or a window may drop unsaved work, and the last window often takes its app along.
    if (chord->key == QLatin1String("w")) {
        if (modifiers == QSet<QString>{QStringLiteral("ctrl")}) return QStringLiteral("Close this tab or window?");
        if (modifiers == QSet<QString>{QStringLiteral("ctrl"), QStringLiteral("shift")})
            return QStringLiteral("Close this whole window?");
    }
    if (chord->key == QLatin1String("f4") && modifiers == QSet<QString>{QStringLiteral("opt")})
        return QStringLiteral("Close this window? The app may quit.");
    return std::nullopt;
}

}  // namespace qm::ComputerControlConsequencePolicy
