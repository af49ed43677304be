#pragma once

#include <expected>

#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"

namespace qm {

// The shape of a decoder-only transformer of the Llama family (RMSNorm, rotary positions,
// grouped-query attention, a SiLU-gated feed-forward), as the model folder's config.json gives it.
struct LlamaConfig {
    int width = 0;
    int layers = 0;
    int heads = 0;
    int keyValueHeads = 0;
    int headDim = 0;
    int feedForwardWidth = 0;
    int vocabularySize = 0;
    int maximumPositions = 0;
    float normEpsilon = 1e-5f;
    float ropeTheta = 10000;
    bool tiedEmbeddings = false;
    int endToken = -1;

    static std::expected<LlamaConfig, ModelFileError> load(const QString& modelDirectory);
};

}  // namespace qm
