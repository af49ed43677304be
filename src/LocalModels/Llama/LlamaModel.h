#pragma once

#include <expected>
#include <memory>
#include <vector>

#include <QString>

#include "LocalModels/Llama/LlamaConfig.h"
#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Tensors/SafetensorsFile.h"

namespace qm {

// A decoder-only transformer of the Llama family: token embedding, pre-norm layers of
// grouped-query self-attention with rotary positions and a SiLU-gated feed-forward, a final
// RMSNorm and the logits through the output head (the embedding itself when tied). Const
// after loading: several threads may each run their own `Cache`.
class LlamaModel {
public:
    static std::expected<std::shared_ptr<const LlamaModel>, ModelFileError> load(const QString& modelDirectory);

    const LlamaConfig& config() const { return m_config; }

    // The keys and values of the tokens fed so far, per layer.
    struct Cache {
        int length = 0;
        std::vector<std::vector<float>> keys, values;
    };
    Cache startCache() const;
    // Feeds `tokens` after those already fed and writes the logits after the last of them
    // ([vocabulary]). False when they would not fit the model's positions.
    bool feed(Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits) const;
    // As `feed`, with the logits after each of the tokens ([tokens × vocabulary]).
    bool feedEach(Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits) const;
    // Forgets the tokens fed after the first `length`, so a cache can try a continuation and
    // go back to where it branched.
    void truncate(Cache& cache, int length) const;

    struct Layer {
        FloatTensor attentionNorm, query, key, value, output, feedForwardNorm, gate, up, down;
    };

private:
    LlamaModel() = default;
    // Logits for the tokens from `firstLogits` on.
    bool run(Cache& cache, const std::vector<int>& tokens, int firstLogits, std::vector<float>& logits) const;

    LlamaConfig m_config;
    std::shared_ptr<const SafetensorsFile> m_file;
    FloatTensor m_embedding, m_norm, m_head;
    std::vector<Layer> m_layers;
};

}  // namespace qm
