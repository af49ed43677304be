#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

namespace qm::test {

// The snapshot folder of a hub model with its Whisper files, fetched by name as a user's
// first use fetches it (into the hub cache the machine's HF_* variables name). Fails the
// calling test when the hub cannot be reached.
QString whisperModelFolder(const QString& repository = QStringLiteral("openai/whisper-tiny"));

// The snapshot folder of a hub instruct model with the files LlamaChat reads, fetched the same way.
QString languageModelFolder(const QString& repository = QStringLiteral("HuggingFaceTB/SmolLM2-135M-Instruct"));

// flite speech in one of its voices ("slt", "rms", "kal", "awb"), 16 kHz mono, with half a
// second of silence around it; slower above a stretch of 1.
std::vector<std::int16_t> fliteSpeech(const QString& text, const QString& voice, double durationStretch = 1.0);
std::vector<float> toFloat(const std::vector<std::int16_t>& pcm);

// The threads a suite's model computes with: QM_TEST_MODEL_THREADS where it is set, else
// `usual`. scripts/test sets one where its test jobs outnumber the cores two to one: there a
// product split over two threads waits on whichever of them the other jobs hold off the core,
// and a corpus final that takes half a second alone took five to fifteen.
int modelThreads(int usual);

}  // namespace qm::test
