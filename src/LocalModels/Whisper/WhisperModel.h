#pragma once

#include <expected>
#include <memory>
#include <vector>

#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Tensors/SafetensorsFile.h"
#include "LocalModels/Whisper/WhisperConfig.h"

namespace qm {

// The Whisper network: a convolutional stem and pre-norm transformer encoder over log-mel
// frames, and a transformer decoder that attends to its own tokens (causally, through a
// key-value cache) and to the encoder's output, its logits read through the token
// embedding. The weights stay in the mapped safetensors file. Const after loading: several
// threads may each run their own `DecoderState`.
class WhisperModel {
public:
    static std::expected<std::shared_ptr<const WhisperModel>, ModelFileError> load(const QString& modelDirectory);

    const WhisperConfig& config() const { return m_config; }

    // [frames / 2, width] from [melBins, frames]; `frames` is even and at most twice the
    // source positions.
    std::vector<float> encode(const std::vector<float>& mel, int frames) const;

    // One utterance's decoding: the cross-attention keys and values of its audio, and the
    // self-attention cache of the tokens so far. A copy carries on apart from the original
    // (a hypothesis of its own) and shares the audio's keys with it.
    struct CrossAttention {
        std::vector<std::vector<float>> keys, values;
    };
    struct DecoderState {
        int sourceLength = 0;
        int length = 0;
        std::shared_ptr<const CrossAttention> cross;
        std::vector<std::vector<float>> selfKeys, selfValues;
    };
    DecoderState startDecoding(const std::vector<float>& encoded, int sourceLength) const;
    // Feeds `tokens` after those already fed; the logits ([vocabulary]) after each token whose
    // index in `tokens` is in `logitRows`, in that order. False when the tokens would not fit.
    bool decode(DecoderState& state, const std::vector<int>& tokens, const std::vector<int>& logitRows,
                std::vector<std::vector<float>>& logits) const;
    // One token fed to each state, all in one pass (each weight read once for all of them);
    // the logits after each, in the states' order. False when one would not fit.
    bool decodeEach(const std::vector<DecoderState*>& states, const std::vector<int>& tokens,
                    std::vector<std::vector<float>>& logits) const;
    // `to` made the same as `from`, copying only the tokens fed so far (`to`'s buffers reused).
    void copyDecoding(const DecoderState& from, DecoderState& to) const;

    struct Attention {
        FloatTensor queryWeight, queryBias, keyWeight, valueWeight, valueBias, outWeight, outBias;
    };
    struct Norm {
        FloatTensor gamma, beta;
    };
    struct Layer {
        Norm selfNorm;
        Attention self;
        Norm crossNorm;
        Attention cross;
        Norm feedForwardNorm;
        FloatTensor up, upBias, down, downBias;
    };

private:
    WhisperModel() = default;
    void feedForward(const Layer& layer, std::vector<float>& x, int rows) const;

    WhisperConfig m_config;
    std::shared_ptr<const SafetensorsFile> m_file;
    FloatTensor m_conv1, m_conv1Bias, m_conv2, m_conv2Bias, m_encoderPositions, m_decoderPositions, m_tokens;
    Norm m_encoderNorm, m_decoderNorm;
    std::vector<Layer> m_encoderLayers, m_decoderLayers;
};

}  // namespace qm
