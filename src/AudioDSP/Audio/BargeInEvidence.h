#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// Whether words heard while the assistant speaks are the user's own or an echo of
// the assistant, and whether they are an explicit interruption. Judged from text
// alone; pure, any thread.
namespace qm::BargeInEvidence {

// The one token every hearing of the assistant's name becomes.
inline constexpr char16_t canonicalNameToken[] = u"quillmere";

// The user text to trust, or none. `excluding` is the assistant's recent speech;
// `isFinal` does not change the answer.
std::optional<QString> trustedUserText(const QString& text, const QString& excluding,
                                       bool residualAssistantEchoPossible, bool isFinal);
// The token-based part of the above.
std::optional<QString> trustedUserText(const QString& text);
bool isLikelyAssistantEcho(const QString& text, const QString& assistant);
bool isExplicitInterruption(const QString& text);
// Nothing a user says to ask or to take back: punctuation alone, or one article or
// hesitation ("The", "Um..."), as the recogniser writes down a burst of noise. Two such
// words ("uh-uh", "mm-hmm") are an answer. Empty text carries none.
bool carriesNoWords(const QString& text);
// Only the part of a partial that the assistant did not say.
std::optional<QString> confirmedUserText(const QString& text, const QString& excluding);
inline std::optional<QString> confirmedPhrase(const QString& asrPartial, const QString& recentAssistantTranscript) {
    return confirmedUserText(asrPartial, recentAssistantTranscript);
}

// Exposed for tests: tokens as heard (folded, apostrophes dropped) and the same
// with the name's aliases made one token and light stemming.
QStringList tokenize(const QString& text);
QStringList canonicalized(const QStringList& tokens);
// Whole-token Levenshtein distance; limit + 1 as soon as it must exceed the limit.
int editDistance(const QStringList& a, const QStringList& b, int stoppingAfter);

}  // namespace qm::BargeInEvidence
