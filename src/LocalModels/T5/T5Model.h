#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QString>

#include "LocalModels/T5/T5Config.h"
#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Tensors/SafetensorsFile.h"

namespace qm {

// A T5 v1.1 encoder-decoder: the encoder reads the whole input at once (bidirectional
// relative position buckets), the decoder writes a token at a time (causal buckets) while
// attending over what the encoder read. The buckets' biases are learned by each stack's first
// layer and shared by the rest; scores are not scaled by 1/√d; layer norms are RMS norms
// without bias; the feed-forward is gated GELU. Const after loading: several threads may each
// run their own reading and cache.
class T5Model {
public:
    static std::expected<std::shared_ptr<const T5Model>, ModelFileError> load(const QString& modelDirectory);

    const T5Config& config() const { return m_config; }

    // An input as the encoder read it: each decoder layer's cross-attention keys and values.
    struct Encoded {
        int length = 0;
        std::vector<std::vector<float>> keys, values;
    };
    // None when `tokens` is empty, names a token past the vocabulary, or `stop` came first (it
    // is looked at between layers).
    std::optional<Encoded> encode(const std::vector<int>& tokens, std::stop_token stop = {}) const;
    // The encoder's output itself ([tokens × width]), after its final norm.
    std::optional<std::vector<float>> encoderOutput(const std::vector<int>& tokens, std::stop_token stop = {}) const;

    // The decoder's keys and values of the tokens it was fed so far, per layer.
    struct Cache {
        int length = 0;
        std::vector<std::vector<float>> keys, values;
    };
    Cache startCache() const;
    // Feeds `tokens` to the decoder after those `cache` holds, attending over `encoded`, and
    // writes the logits after each of them ([tokens × vocabulary]). False when a token is
    // outside the vocabulary or `stop` came first; the cache is then as before the call.
    bool decode(const Encoded& encoded, Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits,
                std::stop_token stop = {}) const;

    // The bucket of a key `relative` positions after its query (before when negative).
    static int positionBucket(int relative, bool bidirectional, int buckets, int maximumDistance);

    struct Attention {
        FloatTensor query, key, value, output;
    };
    struct Layer {
        FloatTensor selfNorm, crossNorm, feedForwardNorm;
        Attention self, cross;
        FloatTensor gate, up, down;
    };

private:
    T5Model() = default;
    std::optional<std::vector<float>> runEncoder(const std::vector<int>& tokens, const std::stop_token& stop) const;
    // Each head's bias for queries at firstQuery.. over keys 0..keys-1 ([heads, queries, keys]).
    std::vector<float> positionBiases(const FloatTensor& table, bool bidirectional, int firstQuery, int queries,
                                      int keys) const;
    void feedForward(const Layer& layer, const FloatTensor& norm, std::vector<float>& x, int rows) const;

    T5Config m_config;
    FloatTensor m_embedding, m_head, m_encoderNorm, m_decoderNorm, m_encoderBuckets, m_decoderBuckets;
    std::vector<Layer> m_encoder, m_decoder;
};

}  // namespace qm
