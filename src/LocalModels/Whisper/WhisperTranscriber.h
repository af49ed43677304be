#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Text/ByteLevelTokenizer.h"
#include "LocalModels/Whisper/LogMelSpectrogram.h"
#include "LocalModels/Whisper/WhisperModel.h"

namespace qm {

class VocabularyBias;

// One utterance in, its words out: the front end, the encoder over a window of at least 10 s
// (the utterance rounded up to whole seconds when longer, the full 30 s only when asked), and
// greedy or beam-search decoding with the model's own special tokens, timestamps off. Any
// thread; one call at a time per instance (the tokenizer caches).
class WhisperTranscriber {
public:
    static std::expected<std::unique_ptr<WhisperTranscriber>, ModelFileError> load(const QString& modelDirectory);
    ~WhisperTranscriber();

    struct Options {
        // "en", "de"…; a language the model lacks falls back to English. Ignored by an
        // English-only model.
        QString language = QStringLiteral("en");
        // Earlier words the decoder sees before the audio's own: names it should spell so.
        QString prompt;
        // Words the decoder is biased toward as it writes (see `VocabularyBias`): the names
        // the prompt alone does not make it spell.
        QStringList vocabulary;
        // Silence after the audio before the window ends; 0 with `fullWindow` unset still
        // rounds the window up to whole seconds.
        double trailingSeconds = 0.5;
        // The least window, the rest zero-padded as in training: in one little longer than
        // the words the model hears no end and tells them over, or trails off with a comma.
        // On the spoken corpus 10 s heard more than the utterance's own length or all 30 s,
        // at a quarter of the full window's time.
        double leastWindowSeconds = 10;
        // The whole 30 s window, as the model was trained (for measuring what the short one costs).
        bool fullWindow = false;
        // Beam search over this many hypotheses, ranked by their mean log probability; the
        // names' bias is the greedy decoder's alone (1: greedy).
        int beams = 1;
    };

    struct Transcription {
        QString text;
        std::vector<int> tokens;
        // The probability the model gave "no speech" before its first word.
        double noSpeechProbability = 0;
        double averageLogProbability = 0;
        // The least sure token's log probability (the end of text among them).
        double lowestLogProbability = 0;
        // A token sequence that repeats itself: the loop a model falls into on noise.
        bool repetitive = false;
        // Decoding stopped at its token bound before the model ended the text.
        bool cutShort = false;
        int encoderPositions = 0;
        // The model's own log probability of each of `tokens` as the greedy decoder took it
        // (entries past them are of tokens a rewind or a telling over set aside); none from
        // beam search.
        std::vector<double> tokenConfidence;
    };

    // A word of a greedy transcription and how sure the model was of it: its tokens' log
    // probabilities summed, punctuation aside.
    struct HeardWord {
        QString text;
        double logProbability = 0;
    };
    std::vector<HeardWord> wordsOf(const Transcription& heard) const;

    // `samples`: 16 kHz mono in [-1, 1], at most the model's 30 s window (the rest is not heard).
    Transcription transcribe(const std::vector<float>& samples, const Options& options) const;

    // The encoder's hearing of the audio, which several decodings of it may share (the
    // window options are read here, the decoding ones by `transcribe`).
    struct Audio {
        std::vector<float> encoded;  // [positions, width]
        int positions = 0;
        double seconds = 0;  // with the trailing silence
    };
    Audio encode(const std::vector<float>& samples, const Options& options) const;
    Transcription transcribe(const Audio& audio, const Options& options) const;

    // The model's own log probability of each text as the whole of what the audio says (its
    // end included), unbiased, under the same prompt: how two tellings of one utterance
    // compare. `options.vocabulary` is not read.
    std::vector<double> weigh(const std::vector<float>& samples, const Options& options,
                              const QStringList& texts) const;
    std::vector<double> weigh(const Audio& audio, const Options& options, const QStringList& texts) const;

    const WhisperModel& model() const { return *m_model; }
    const ByteLevelTokenizer& tokenizer() const { return m_tokenizer; }

    // Whether a token sequence ends in a loop: the same 1–8 tokens three or more times in a row,
    // or one token six times.
    static bool endsInRepetition(const std::vector<int>& tokens);

private:
    WhisperTranscriber(std::shared_ptr<const WhisperModel> model, ByteLevelTokenizer tokenizer);
    // The token the decoder takes where the model's own is `own`, biased toward the names.
    int biasedChoice(const std::vector<float>& logits, int own, const std::vector<int>& written,
                     const VocabularyBias& bias) const;
    bool keepsItsOwnToken(int token) const;
    bool startsWord(int token) const;
    bool continuesWord(int token) const;
    std::vector<int> promptTokens(const Options& options, int& startIndex) const;
    // Masks what may not be written at `step`; the log probabilities of the rest.
    void logSoftmaxAllowed(std::vector<float>& logits, int step) const;
    void beamSearch(WhisperModel::DecoderState state, std::vector<float> first, int beams, int bound,
                    Transcription& result) const;
    // When the tokens say the same words twice over (punctuation aside): how many
    // tokens the first telling takes.
    std::optional<std::size_t> firstTelling(const std::vector<int>& tokens) const;
    // The first telling's length once the token after the words has ended their last word.
    std::optional<std::size_t> tellingEndedBy(const std::vector<int>& tokens, int next) const;

    std::shared_ptr<const WhisperModel> m_model;
    ByteLevelTokenizer m_tokenizer;
    LogMelSpectrogram m_frontEnd;
    int m_endOfText = 0;
    int m_startOfTranscript = 0;
    std::optional<int> m_startOfPrevious, m_transcribe, m_noTimestamps, m_noSpeech;
    bool m_multilingual = false;
    std::vector<char> m_suppressed;
};

}  // namespace qm
