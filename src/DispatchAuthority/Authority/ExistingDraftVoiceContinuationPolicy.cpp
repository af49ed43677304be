#include "DispatchAuthority/Authority/ExistingDraftVoiceContinuationPolicy.h"

#include <algorithm>

#include <QSet>

#include "DispatchAuthority/Authority/ScalarSeparatedWords.h"

namespace qm::ExistingDraftVoiceContinuationPolicy {

namespace {

const QSet<QString> kSendVerbs{"send", "sending", "submit", "submitting", "execute", "executed", "run",
                               "pass", "passing", "pause",  "forward",    "deliver", "paste"};
const QSet<QString> kDraftNouns{"prompt", "draft", "message", "text", "instruction", "instructions", "request", "task"};
const QSet<QString> kReferenceWords{"this",    "that",   "the",     "existing", "current",
                                    "already", "pasted", "present", "same"};
const QSet<QString> kDestinationPrepositions{"to", "into", "in", "on"};
const QSet<QString> kFillerWords{"i",       "me",    "my",   "we",   "us",       "you",     "your",    "want",
                                 "need",    "would", "will", "can",  "could",    "please",  "kindly",  "just",
                                 "go",      "ahead", "do",   "it",   "now",      "and",     "then",    "a",
                                 "an",      "the",   "this", "that", "existing", "current", "already", "pasted",
                                 "present", "same",  "be",   "is",   "was",      "to"};
const QSet<QString> kTargetOnlyWords{
    "agent", "terminal", "coding", "code",    "cli", "the",  "this",  "that",    "one",     "please", "yes", "okay",
    "ok",    "send",     "submit", "execute", "run", "pass", "paste", "forward", "deliver", "it",     "do",  "go",
    "ahead", "to",       "into",   "in",      "on",  "from", "try",   "again",   "retry",   "want",   "you"};
const QSet<QString> kApprovalPhrases{"do it",        "yes do it", "please do it", "go ahead",
                                     "yes go ahead", "submit it", "execute it",   "send it"};

// An empty needle, or one longer than the haystack, never matches.
bool wordsContainContiguous(const QStringList& needle, const QStringList& haystack) {
    if (needle.isEmpty() || needle.size() > haystack.size()) return false;
    return std::ranges::search(haystack, needle).begin() != haystack.end();
}

}  // namespace

QStringList normalizedWords(const QString& text) {
    return scalarSeparatedWords(text, UnicodeText::FoldLocale::current);
}

std::optional<Request> request(const QString& utterance) {
    const QStringList words = normalizedWords(utterance);
    if (words.isEmpty()) return std::nullopt;
    const auto noun = std::ranges::find_if(words, [](const QString& word) { return kDraftNouns.contains(word); });
    if (noun == words.end()) return std::nullopt;
    const qsizetype j = noun - words.begin();
    if (std::ranges::none_of(words, [](const QString& word) { return kSendVerbs.contains(word); })) return std::nullopt;
    bool referenced = false;
    for (qsizetype i = 0; i < words.size(); ++i)
        if (i != j && kReferenceWords.contains(words[i])) referenced = true;
    if (!referenced) return std::nullopt;

    qsizetype leadingEnd = words.size();
    Request found;
    for (qsizetype p = j + 1; p < words.size(); ++p) {
        if (kDestinationPrepositions.contains(words[p])) {
            leadingEnd = p;
            found.namesDestination = true;
            break;
        }
    }
    for (qsizetype i = 0; i < leadingEnd; ++i) {
        const QString& word = words[i];
        if (!kSendVerbs.contains(word) && !kDraftNouns.contains(word) && !kFillerWords.contains(word))
            return std::nullopt;
    }
    return found;
}

bool isTargetOnlyContinuation(const QString& utterance, const QString& targetTitle, const QString& agentName) {
    const QStringList words = normalizedWords(utterance);
    const QStringList title = normalizedWords(targetTitle);
    if (words.isEmpty() || title.isEmpty()) return false;
    if (!wordsContainContiguous(title, words)) return false;
    QSet<QString> allowed = kTargetOnlyWords;
    for (const QString& word : title) allowed.insert(word);
    for (const QString& word : normalizedWords(agentName)) allowed.insert(word);
    return std::ranges::all_of(words, [&](const QString& word) { return allowed.contains(word); });
}

bool isApprovalContinuation(const QString& utterance) {
    return kApprovalPhrases.contains(normalizedWords(utterance).join(u' '));
}

}  // namespace qm::ExistingDraftVoiceContinuationPolicy
