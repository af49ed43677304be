#pragma once

#include <expected>
#include <vector>

#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"

namespace qm {

// The shape of a Whisper network and its audio front end, as the model folder's config.json
// and preprocessor_config.json give them.
struct WhisperConfig {
    int modelWidth = 0;
    int encoderLayers = 0;
    int encoderHeads = 0;
    int decoderLayers = 0;
    int decoderHeads = 0;
    int feedForwardWidth = 0;
    int vocabularySize = 0;
    int melBins = 80;
    int maximumSourcePositions = 1500;
    int maximumTargetPositions = 448;
    std::vector<int> suppressedTokens;
    std::vector<int> suppressedAtBegin;
    // The front end.
    int sampleRate = 16000;
    int fftLength = 400;
    int hopLength = 160;
    int chunkSeconds = 30;

    static std::expected<WhisperConfig, ModelFileError> load(const QString& modelDirectory);
};

}  // namespace qm
