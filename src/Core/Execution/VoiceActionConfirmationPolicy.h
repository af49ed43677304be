#pragma once

#include <QString>
#include <QStringList>

// How a spoken confirmation is judged: on its words, not its exact characters.
namespace qm::VoiceActionConfirmationPolicy {

// The words of an utterance, in order: folded by the current locale's case rules
// with diacritics dropped, curly apostrophes made straight, "don't" kept whole as
// "dont", then split into runs of letters and numbers. Pure; any thread.
QStringList normalizedWords(const QString& utterance);

// What the user's own words say to a pending yes-or-no question.
enum class SpokenAnswer {
    consent,     // a plain yes and nothing else
    refusal,     // a no, or any word that holds the action back
    notAnAnswer  // a question, a hedge, another request, or nothing at all
};

// Reads one turn's final words as an answer. A refusing word anywhere ("no", "don't",
// "wait", "cancel", "never mind") makes the whole answer a refusal, whatever else was said;
// a question mark makes it no answer; a yes counts only when it leads a short answer made
// of nothing but words of assent ("yes please", "sure, go ahead", "do it"). Pure; any thread.
SpokenAnswer answerOf(const QString& utterance);

}  // namespace qm::VoiceActionConfirmationPolicy
