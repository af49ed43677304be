#pragma once

#include <QString>
#include <QStringList>

// How a spoken confirmation is judged: on its words, not its exact characters.
namespace qm::VoiceActionConfirmationPolicy {

// The words of an utterance, in order: folded by the current locale's case rules
// with diacritics dropped, curly apostrophes made straight, "don't" kept whole as
// "dont", then split into runs of letters and numbers. Pure; any thread.
QStringList normalizedWords(const QString& utterance);

}  // namespace qm::VoiceActionConfirmationPolicy
