#pragma once

#include <expected>

#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"

namespace qm {

// The shape of a T5 v1.1 encoder-decoder (the instruction-tuned flan kin among them): RMS
// layer norms without bias, relative position buckets, a gated-GELU feed-forward, as the model
// folder's config.json gives it.
struct T5Config {
    int width = 0;      // d_model
    int headWidth = 0;  // d_kv
    int heads = 0;
    int feedForwardWidth = 0;
    int encoderLayers = 0;
    int decoderLayers = 0;
    int vocabularySize = 0;
    int positionBuckets = 32;
    int positionDistance = 128;
    float normEpsilon = 1e-6f;
    bool tiedEmbeddings = false;
    int endToken = 1;
    int decoderStartToken = 0;

    static std::expected<T5Config, ModelFileError> load(const QString& modelDirectory);
};

}  // namespace qm
