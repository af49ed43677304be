#pragma once

#include <cstdint>
#include <vector>

#include <QList>
#include <QString>

namespace qm::test {

struct SynthesisedPhrase {
    QString label;
    std::vector<std::int16_t> pcm;  // 16 kHz mono, half a second of silence around
};

// espeak-ng speech, made once per process: "hey quillmere" in six voices at three
// speeds, and fifty other short phrases, several of them near misses.
const QList<SynthesisedPhrase>& wakePhraseRecordings();
const QList<SynthesisedPhrase>& otherPhraseRecordings();
std::vector<std::int16_t> synthesise(const QString& text, const QString& voice, int wordsPerMinute);
// flite speech in one of its voices ("slt", "rms"), slower above a stretch of 1.
std::vector<std::int16_t> synthesiseWithFlite(const QString& text, const QString& voice, double durationStretch);

}  // namespace qm::test
