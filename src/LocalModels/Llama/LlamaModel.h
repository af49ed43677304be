#pragma once

#include <expected>
#include <memory>
#include <stop_token>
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
    // ([vocabulary]). False when they would not fit the model's positions, or when `stop` came
    // first: it is looked at between layers, and the cache is then as before the call.
    bool feed(Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits,
              std::stop_token stop = {}) const;
    // As `feed`, with the logits after each of the tokens ([tokens × vocabulary]).
    bool feedEach(Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits,
                  std::stop_token stop = {}) const;
    // Each of `branches` fed after the tokens fed so far as if alone, all in one pass, with
    // the logits after each of their tokens in order ([Σ tokens × vocabulary]). The cache is as
    // before afterwards.
    bool feedBranches(Cache& cache, const std::vector<std::vector<int>>& branches, std::vector<float>& logits,
                      std::stop_token stop = {}) const;
    // A cache holding the first `length` tokens of `from`.
    Cache prefix(const Cache& from, int length) const;
    // The bytes a cache holds for each token fed.
    std::size_t bytesPerToken() const;
    // Forgets the tokens fed after the first `length`, so a cache can try a continuation and
    // go back to where it branched.
    void truncate(Cache& cache, int length) const;

    struct Layer {
        FloatTensor attentionNorm, query, key, value, output, feedForwardNorm, gate, up, down;
    };

private:
    LlamaModel() = default;
    // Logits for the tokens from `firstLogits` on.
    // With `branchStart` (for each token, the first of its branch), the tokens are branches side by side.
    bool run(Cache& cache, const std::vector<int>& tokens, int firstLogits, std::vector<float>& logits,
             const std::stop_token& stop, const std::vector<int>& branchStart = {}) const;

    LlamaConfig m_config;
    FloatTensor m_embedding, m_norm, m_head;
    std::vector<Layer> m_layers;
};

}  // namespace qm
