#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

#include "Voice/Speech/SpeechRecognizer.h"

namespace qm::test {

// A final as the transcriber takes it: its words, those in doubt (the recogniser's unsure ones
// and a card's name that sounds like another's), and the recogniser's other tellings of the
// same audio, which the gate weighs as a second hearing.
struct Heard {
    QString text;
    QStringList unsure;
    QStringList others;
};

// 16 kHz speech fed to `recognizer` as the microphone feeds it (a tenth of a second at a
// time), with the canvas's card names as its phrases, and its final taken as the transcriber
// takes it: one that lost speech at its start stands for no words; none after two minutes.
Heard hearAsTranscriber(SpeechRecognizer& recognizer, const std::vector<std::int16_t>& pcm,
                        const QStringList& canvasNames);

}  // namespace qm::test
