#pragma once

#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

// Pronunciations for words the recogniser's dictionary lacks (agent and card names,
// workspaces), in the US English model's phone set. Pure but for `espeakPhonemes`, which
// runs espeak-ng and blocks: call it on the recogniser's own thread.
namespace qm::SpokenPronunciationPolicy {

// The product's own words, as the model hears them said: one or more pronunciations each,
// in the model's phone set; empty for any other word.
QStringList productPronunciations(const QString& word);

// espeak-ng's phoneme mnemonics (as `espeak-ng -x --sep=' '` writes them) in the model's
// phone set; none when a phoneme has no counterpart.
std::optional<QString> fromEspeak(const QString& phonemes);

// espeak-ng's US English phonemes for one word, space separated; empty when espeak-ng is
// missing or says nothing.
QString espeakPhonemes(const QString& word);

// Lower-case words of a phrase as the dictionary spells them: letters, digits and the
// apostrophe kept, a number up to twenty said as its word, all else a word break.
QStringList dictionaryWords(const QString& phrase);

// The recogniser's words with each name it split into a word and a letter ("code x") written
// as the name: the two sound as the name does, and nobody asks for a lone letter.
QString joinSplitNames(const QString& heard, const QSet<QString>& names);

}  // namespace qm::SpokenPronunciationPolicy
