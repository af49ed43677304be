#include "Voice/Live/ReceiptLanguageFastPath.h"

#include <algorithm>
#include <cstdio>  // CLD2's header names FILE without declaring it.

#include <cld2/public/compact_lang_det.h>
#include <QSet>
#include <QStringList>

namespace qm::ReceiptLanguageFastPath {

namespace {

// Words that talk about language: the user may be asking for another one.
const QSet<QString>& languageMentions() {
    static const QSet<QString> words{"arabic",   "cantonese", "chinese",    "deutsch",     "english",    "espanol",
                                     "francais", "french",    "german",     "hindi",       "italian",    "japanese",
                                     "korean",   "language",  "languages",  "mandarin",    "portuguese", "spanish",
                                     "speak",    "translate", "translated", "translation", "urdu"};
    return words;
}

// Hindi and Urdu written in Latin letters, which pass for ASCII English.
const QSet<QString>& romanizedSouthAsian() {
    static const QSet<QString> words{
        "aap",   "abhi",  "agar",  "aur",  "batao", "bhejo", "bhi",   "bolo", "chala", "chalao", "chalaye",
        "chalo", "dekho", "hai",   "hain", "hum",   "jao",   "ka",    "kaam", "kab",   "kahan",  "kaise",
        "kar",   "karna", "karne", "karo", "ke",    "khol",  "kholo", "ki",   "kitna", "ko",     "kya",
        "kyun",  "lekin", "likho", "liye", "mein",  "mera",  "mere",  "meri", "nahi",  "nahin",  "phir",
        "sab",   "sirf",  "thoda", "tum",  "wala",  "wali",  "wo",    "woh",  "ye",    "yeh",    "zara"};
    return words;
}

// Products and services: their names are said the same in every language.
const QSet<QString>& neutralNames() {
    static const QSet<QString> names{"chatgpt",   "chrome", "claude",  "codex",   "cursor", "discord",  "figma",
                                     "finder",    "gemini", "github",  "gmail",   "linear", "notion",   "outlook",
                                     "quillmere", "safari", "slack",   "spotify", "teams",  "telegram", "vscode",
                                     "whatsapp",  "xcode",  "youtube", "zoom"};
    return names;
}

// Common English words of requests to an assistant.
const QSet<QString>& englishWords() {
    static const QSet<QString> words{
        "a",          "about",  "add",      "again",   "agent",  "all",      "also",      "an",       "and",
        "answer",     "any",    "app",      "are",     "ask",    "at",       "back",      "be",       "branch",
        "build",      "button", "calendar", "call",    "can",    "change",   "channel",   "chat",     "check",
        "click",      "close",  "code",     "copy",    "could",  "create",   "delete",    "deploy",   "did",
        "do",         "does",   "done",     "down",    "email",  "file",     "find",      "first",    "fix",
        "folder",     "for",    "from",     "get",     "give",   "go",       "has",       "have",     "hello",
        "how",        "i",      "if",       "in",      "inbox",  "install",  "into",      "is",       "it",
        "its",        "just",   "last",     "latest",  "launch", "let",      "link",      "list",     "long",
        "look",       "make",   "me",       "meeting", "merge",  "message",  "messages",  "move",     "music",
        "mute",       "my",     "new",      "next",    "no",     "not",      "note",      "notes",    "now",
        "of",         "off",    "on",       "open",    "or",     "our",      "out",       "page",     "paste",
        "pause",      "play",   "please",   "post",    "press",  "previous", "project",   "pull",     "push",
        "put",        "quit",   "read",     "reply",   "resume", "review",   "run",       "save",     "screen",
        "screenshot", "scroll", "search",   "see",     "select", "send",     "set",       "settings", "share",
        "show",       "skip",   "so",       "song",    "start",  "status",   "still",     "stop",     "stuck",
        "switch",     "tab",    "take",     "tap",     "task",   "tell",     "terminal",  "test",     "tests",
        "text",       "that",   "the",      "them",    "then",   "this",     "to",        "turn",     "type",
        "unmute",     "up",     "update",   "video",   "volume", "was",      "what",      "when",     "where",
        "which",      "who",    "why",      "will",    "window", "with",     "workspace", "would",    "write",
        "yes",        "you",    "your"};
    return words;
}

bool isAscii(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 127; });
}

// The lower-cased runs of letters and digits that hold at least one letter.
QStringList wordPieces(const QString& utterance) {
    QStringList pieces;
    QString piece;
    bool hasLetter = false;
    const auto close = [&] {
        if (hasLetter) pieces.append(piece);
        piece.clear();
        hasLetter = false;
    };
    for (const QChar c : utterance.toLower()) {
        if (!c.isLetterOrNumber()) {
            close();
            continue;
        }
        piece.append(c);
        hasLetter = hasLetter || c.isLetter();
    }
    close();
    return pieces;
}

// CLD2's best answer among the receipt languages, as its code; "other" when it names only
// languages outside them; none when it names no language at all, as it does for most
// requests of two or three words. CLD2 keeps no state between calls.
std::optional<QString> recognisedLanguage(const QString& utterance) {
    const QByteArray text = utterance.toUtf8();
    CLD2::Language top[3];
    int percents[3];
    int textBytes = 0;
    bool reliable = false;
    CLD2::ExtDetectLanguageSummary(text.constData(), int(text.size()), true, top, percents, &textBytes, &reliable);
    bool namedAny = false;
    for (const CLD2::Language language : top) {
        if (language == CLD2::UNKNOWN_LANGUAGE) continue;
        namedAny = true;
        // CLD2's codes are ours for these twelve; traditional Chinese is "zh-Hant".
        const QString code = QString::fromLatin1(CLD2::LanguageCode(language));
        if (ReceiptLanguageDecision::languages().contains(code)) return code;
    }
    if (namedAny) return QStringLiteral("other");
    return std::nullopt;
}

}  // namespace

std::optional<ReceiptLanguageDecision> decision(const QString& utterance,
                                                const std::optional<QString>& persistentLanguage) {
    if (persistentLanguage && *persistentLanguage != u"en") return std::nullopt;
    if (!isAscii(utterance)) return std::nullopt;
    const QStringList pieces = wordPieces(utterance);
    if (pieces.isEmpty()) return std::nullopt;
    const bool mentionsLanguage = std::any_of(pieces.cbegin(), pieces.cend(), [](const QString& piece) {
        return languageMentions().contains(piece) || romanizedSouthAsian().contains(piece);
    });
    if (mentionsLanguage) return std::nullopt;
    qsizetype candidates = 0;
    qsizetype hits = 0;
    for (const QString& piece : pieces) {
        if (neutralNames().contains(piece)) continue;
        ++candidates;
        if (englishWords().contains(piece)) ++hits;
    }
    // At least half of the words that are not names must be English.
    if (hits == 0 || candidates > 2 * hits) return std::nullopt;
    // The words already read as English, so a recogniser that names no language leaves them so.
    if (recognisedLanguage(utterance).value_or(QStringLiteral("en")) != u"en") return std::nullopt;
    return ReceiptLanguageDecision{QStringLiteral("en"), QStringLiteral("unchanged")};
}

}  // namespace qm::ReceiptLanguageFastPath
