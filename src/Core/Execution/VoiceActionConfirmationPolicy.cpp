#include "Core/Execution/VoiceActionConfirmationPolicy.h"

#include <QList>
#include <QSet>

#include <unicode/uchar.h>

#include "Foundation/Text/UnicodeText.h"

namespace qm::VoiceActionConfirmationPolicy {
namespace {

// Judged per user-perceived character, by its first code point.
bool isWordCharacter(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A yes with a sentence behind it is a request or a condition, not an answer.
constexpr qsizetype kMaximumConsentWords = 8;

// Words that hold the action back wherever they stand, as `normalizedWords` reads them.
// A few common ones of other languages are here too: refusing is always safe.
const QSet<QString>& refusingWords() {
    static const QSet<QString> words = {
        "no",   "nope",     "nah",   "not",       "dont",   "doesnt", "didnt",   "cant",      "cannot",   "wont",
        "isnt", "shouldnt", "never", "nevermind", "stop",   "wait",   "cancel",  "cancelled", "canceled", "abort",
        "halt", "hold",     "pause", "negative",  "deny",   "denied", "decline", "refuse",    "nein",     "nicht",
        "non",  "нет",      "не",    "οχι",       "いいえ", "아니",   "아니요",  "아니오",
    };
    return words;
}

// The openings of a plain yes.
const QList<QStringList>& consentLeads() {
    static const QList<QStringList> leads = {
        {"yes"},          {"yeah"},           {"yep"},         {"yup"},          {"yea"},   {"sure"},
        {"ok"},           {"okay"},           {"alright"},     {"all", "right"}, {"fine"},  {"absolutely"},
        {"definitely"},   {"certainly"},      {"affirmative"}, {"correct"},      {"right"}, {"confirm"},
        {"confirmed"},    {"approve"},        {"approved"},    {"proceed"},      {"do"},    {"go"},
        {"of", "course"}, {"sounds", "good"}, {"ja"},          {"oui"},          {"si"},    {"да"},
        {"ναι"},          {"はい"},           {"네"},          {"예"},
    };
    return leads;
}

// What may follow the opening of a yes: more assent, and the plain verbs of going ahead
// with the action asked about. Any other word (a target, a condition, a new request)
// makes the words something other than a yes.
const QSet<QString>& assentWords() {
    static const QSet<QString> words = {
        "yes",     "yeah",    "yep",       "yup",     "yea",        "sure",       "ok",        "okay",
        "alright", "all",     "right",     "fine",    "absolutely", "definitely", "certainly", "affirmative",
        "correct", "confirm", "confirmed", "approve", "approved",   "proceed",    "please",    "go",
        "ahead",   "do",      "it",        "that",    "this",       "now",        "thanks",    "for",
        "of",      "course",  "and",       "just",    "then",       "sounds",     "good",      "great",
        "perfect", "cool",    "s",         "run",     "quit",       "force",      "close",     "send",
        "submit",  "press",   "continue",
    };
    return words;
}

// Runs of words that may follow only as a whole.
const QList<QStringList>& assentPhrases() {
    static const QList<QStringList> phrases = {{"thank", "you"}, {"i", "m", "sure"}, {"i", "am", "sure"}};
    return phrases;
}

bool refuses(const QStringList& words) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (refusingWords().contains(words[i])) return true;
        // "can't", "won't", "isn't": the apostrophe leaves a lone "t" after the word.
        if (words[i] == QLatin1String("t") && i > 0 && words[i - 1].endsWith(QLatin1Char('n'))) return true;
    }
    return false;
}

bool asksSomething(const QString& utterance) {
    for (const QChar mark : {QChar(u'?'), QChar(0x00BF), QChar(0x061F), QChar(0xFF1F)})
        if (utterance.contains(mark)) return true;
    return false;
}

bool startsWith(const QStringList& words, qsizetype from, const QStringList& phrase) {
    if (words.size() - from < phrase.size()) return false;
    for (qsizetype i = 0; i < phrase.size(); ++i)
        if (words[from + i] != phrase[i]) return false;
    return true;
}

}  // namespace

QStringList normalizedWords(const QString& utterance) {
    QString folded = UnicodeText::folded(utterance, {.lowerCase = false, .locale = UnicodeText::FoldLocale::current});
    folded.replace(QChar(0x2019), QLatin1Char('\''));
    folded.replace(QStringLiteral("don't"), QStringLiteral("dont"));
    return UnicodeText::runs(folded, isWordCharacter);
}

SpokenAnswer answerOf(const QString& utterance) {
    const QStringList words = normalizedWords(utterance);
    if (refuses(words)) return SpokenAnswer::refusal;
    if (words.isEmpty() || words.size() > kMaximumConsentWords || asksSomething(utterance))
        return SpokenAnswer::notAnAnswer;
    qsizetype next = 0;
    while (next < words.size() && words[next] == QLatin1String("please")) ++next;
    qsizetype leadLength = 0;
    for (const QStringList& lead : consentLeads()) {
        if (startsWith(words, next, lead)) {
            leadLength = lead.size();
            break;
        }
    }
    if (leadLength == 0) return SpokenAnswer::notAnAnswer;
    for (qsizetype i = next + leadLength; i < words.size();) {
        if (assentWords().contains(words[i])) {
            ++i;
            continue;
        }
        qsizetype phraseLength = 0;
        for (const QStringList& phrase : assentPhrases()) {
            if (startsWith(words, i, phrase)) {
                phraseLength = phrase.size();
                break;
            }
        }
        if (phraseLength == 0) return SpokenAnswer::notAnAnswer;
        i += phraseLength;
    }
    return SpokenAnswer::consent;
}

}  // namespace qm::VoiceActionConfirmationPolicy
