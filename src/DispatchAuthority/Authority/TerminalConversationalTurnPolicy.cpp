#include "DispatchAuthority/Authority/TerminalConversationalTurnPolicy.h"

#include <algorithm>

#include <QSet>
#include <QString>

#include "DispatchAuthority/Authority/ScalarSeparatedWords.h"

namespace qm::TerminalConversationalTurnPolicy {

namespace {

// "Kilmer" is how recognisers commonly hear the assistant's name.
const QSet<QString> kGreetings{
    "hey quillmere",   "hello quillmere",  "hi quillmere", "quillmere", "hey kilmer", "hello kilmer",
    "hi kilmer",       "kilmer",           "hey",          "hello",     "hi",         "are you there",
    "can you hear me", "are you listening"};
const QSet<QString> kWorkNouns{"feature", "task", "project", "implementation", "issue", "fix"};
const QSet<QString> kStatusWords{
    "status",    "progress", "doing",   "working", "running",   "executing", "finished",   "done",     "ready",
    "happening", "send",     "sending", "sent",    "submitted", "delivered", "execute",    "executed", "receive",
    "received",  "get",      "got",     "getting", "started",   "starting",  "processing", "stuck"};
const QSet<QString> kQuestionWords{"what", "how", "where", "when"};
const QSet<QString> kQuestionSeconds{"is", "are", "was", "were", "status", "progress", "happened", "happening"};
const QSet<QString> kStatusLeads{"are",  "is",  "did",   "does", "do", "has",  "have", "was",
                                 "were", "can", "could", "you",  "it", "they", "agent"};
const QSet<QString> kRetryPhrases{
    "try again",    "retry",   "retry it",    "retry that", "do it",     "yes do it",  "please do it", "go ahead",
    "yes go ahead", "send it", "yes send it", "send that",  "submit it", "execute it", "pass it",      "forward it"};
const QSet<QString> kResendVerbs{"send", "submit", "execute", "pass", "forward", "deliver"};
const QSet<QString> kContentNouns{"prompt", "message", "instruction", "instructions",
                                  "text",   "draft",   "request",     "task"};
const QSet<QString> kRetryVerbs{"send", "submit", "execute", "pass", "forward", "try"};

constexpr qsizetype kMaximumConversationalWords = 16;
constexpr qsizetype kMaximumRetryWords = 10;

bool anyIn(const QStringList& words, const QSet<QString>& set) {
    return std::ranges::any_of(words, [&](const QString& word) { return set.contains(word); });
}

}  // namespace

std::optional<Mode> mode(const QString& utterance) {
    const QStringList words = scalarSeparatedWords(utterance, UnicodeText::FoldLocale::posix);
    if (words.isEmpty() || words.size() > kMaximumConversationalWords) return std::nullopt;
    const QString joined = words.join(u' ');
    if (kGreetings.contains(joined)) return Mode::greeting;
    if (anyIn(words, kWorkNouns)) return std::nullopt;
    if (joined.contains(u"working on") || joined.contains(u"worked on")) return std::nullopt;
    if (anyIn(words, kStatusWords)) {
        if (words.size() >= 2 && kQuestionWords.contains(words[0]) && kQuestionSeconds.contains(words[1]))
            return Mode::status;
        if (kStatusLeads.contains(words[0])) return Mode::status;
        if (joined.endsWith(u"status")) return Mode::status;
    }
    if (kRetryPhrases.contains(joined)) return Mode::retryOnly;
    if (words.size() > kMaximumRetryWords) return std::nullopt;
    if (words.contains(u"to") && anyIn(words, kResendVerbs) && !anyIn(words, kContentNouns)) return Mode::retryOnly;
    if ((words.contains(u"retry") || words.contains(u"again")) && anyIn(words, kRetryVerbs)) return Mode::retryOnly;
    return std::nullopt;
}

}  // namespace qm::TerminalConversationalTurnPolicy
