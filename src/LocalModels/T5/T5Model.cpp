#include "LocalModels/T5/T5Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QDir>

#include "LocalModels/Tensors/TensorKernels.h"

namespace qm {

namespace TK = TensorKernels;

namespace {

std::size_t rows(int count, int width) { return static_cast<std::size_t>(count) * static_cast<std::size_t>(width); }

}  // namespace

std::expected<std::shared_ptr<const T5Model>, ModelFileError> T5Model::load(const QString& modelDirectory) {
    auto config = T5Config::load(modelDirectory);
    if (!config) return std::unexpected(config.error());
    auto file = SafetensorsFile::open(QDir(modelDirectory).filePath(QStringLiteral("model.safetensors")));
    if (!file) return std::unexpected(file.error());
    std::shared_ptr<T5Model> model(new T5Model);
    model->m_config = *config;
    const T5Config& c = model->m_config;
    const std::int64_t d = c.width;
    const std::int64_t inner = std::int64_t(c.heads) * c.headWidth;
    SafetensorsFile::ShapedReader r(**file);
    model->m_embedding = r.read("shared.weight", {c.vocabularySize, d});
    model->m_head = c.tiedEmbeddings && !(*file)->contains(QStringLiteral("lm_head.weight"))
                        ? model->m_embedding
                        : r.read("lm_head.weight", {c.vocabularySize, d});
    model->m_encoderNorm = r.read("encoder.final_layer_norm.weight", {d});
    model->m_decoderNorm = r.read("decoder.final_layer_norm.weight", {d});
    const auto attention = [&](const QString& base) {
        Attention a;
        a.query = r.read(base + "q.weight", {inner, d});
        a.key = r.read(base + "k.weight", {inner, d});
        a.value = r.read(base + "v.weight", {inner, d});
        a.output = r.read(base + "o.weight", {d, inner});
        return a;
    };
    const auto feedForward = [&](Layer& l, const QString& base) {
        l.feedForwardNorm = r.read(base + "layer_norm.weight", {d});
        l.gate = r.read(base + "DenseReluDense.wi_0.weight", {c.feedForwardWidth, d});
        l.up = r.read(base + "DenseReluDense.wi_1.weight", {c.feedForwardWidth, d});
        l.down = r.read(base + "DenseReluDense.wo.weight", {d, c.feedForwardWidth});
    };
    model->m_encoderBuckets =
        r.read("encoder.block.0.layer.0.SelfAttention.relative_attention_bias.weight", {c.positionBuckets, c.heads});
    model->m_decoderBuckets =
        r.read("decoder.block.0.layer.0.SelfAttention.relative_attention_bias.weight", {c.positionBuckets, c.heads});
    for (int i = 0; i < c.encoderLayers && !r.error(); ++i) {
        const QString base = QStringLiteral("encoder.block.%1.layer.").arg(i);
        Layer l;
        l.selfNorm = r.read(base + "0.layer_norm.weight", {d});
        l.self = attention(base + "0.SelfAttention.");
        feedForward(l, base + "1.");
        model->m_encoder.push_back(std::move(l));
    }
    for (int i = 0; i < c.decoderLayers && !r.error(); ++i) {
        const QString base = QStringLiteral("decoder.block.%1.layer.").arg(i);
        Layer l;
        l.selfNorm = r.read(base + "0.layer_norm.weight", {d});
        l.self = attention(base + "0.SelfAttention.");
        l.crossNorm = r.read(base + "1.layer_norm.weight", {d});
        l.cross = attention(base + "1.EncDecAttention.");
        feedForward(l, base + "2.");
        model->m_decoder.push_back(std::move(l));
    }
    if (r.error()) return std::unexpected(*r.error());
    return model;
}

int T5Model::positionBucket(int relative, bool bidirectional, int buckets, int maximumDistance) {
    int bucket = 0;
    if (bidirectional) {
        buckets /= 2;
        if (relative > 0) bucket += buckets;
        relative = std::abs(relative);
    } else {
        relative = -std::min(relative, 0);
    }
    const int exact = buckets / 2;
    if (relative < exact) return bucket + relative;
    // Farther keys share buckets logarithmically, up to the last; float as the trained network had it.
    const float scaled = std::log(static_cast<float>(relative) / static_cast<float>(exact)) /
                         std::log(static_cast<float>(maximumDistance) / static_cast<float>(exact)) *
                         static_cast<float>(buckets - exact);
    return bucket + std::min(exact + static_cast<int>(scaled), buckets - 1);
}

std::vector<float> T5Model::positionBiases(const FloatTensor& table, bool bidirectional, int firstQuery, int queries,
                                           int keys) const {
    const T5Config& c = m_config;
    // A bias depends only on how far the key is from its query: each distance's bucket once.
    const int nearest = -(firstQuery + queries - 1);
    std::vector<int> buckets(std::size_t(keys - nearest));
    for (std::size_t r = 0; r < buckets.size(); ++r)
        buckets[r] = positionBucket(nearest + int(r), bidirectional, c.positionBuckets, c.positionDistance);
    std::vector<float> bias(rows(c.heads, queries) * std::size_t(keys));
    for (int h = 0; h < c.heads; ++h)
        for (int i = 0; i < queries; ++i) {
            float* row = bias.data() + (rows(h, queries) + std::size_t(i)) * std::size_t(keys);
            const int* bucket = buckets.data() + (-(firstQuery + i) - nearest);
            for (int j = 0; j < keys; ++j) row[j] = table.data[rows(bucket[j], c.heads) + std::size_t(h)];
        }
    return bias;
}

void T5Model::feedForward(const Layer& layer, const FloatTensor& norm, std::vector<float>& x, int n) const {
    const T5Config& c = m_config;
    std::vector<float> normed(x.size()), gate(rows(n, c.feedForwardWidth)), up(gate.size()), out(x.size());
    TK::rmsNorm(x.data(), n, c.width, norm.data, normed.data(), c.normEpsilon);
    TK::linear(normed.data(), n, c.width, layer.gate.data, nullptr, c.feedForwardWidth, gate.data());
    TK::linear(normed.data(), n, c.width, layer.up.data, nullptr, c.feedForwardWidth, up.data());
    TK::geluTanhGate(gate.data(), up.data(), gate.size());
    TK::linear(gate.data(), n, c.feedForwardWidth, layer.down.data, nullptr, c.width, out.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += out[i];
}

std::optional<std::vector<float>> T5Model::runEncoder(const std::vector<int>& tokens,
                                                      const std::stop_token& stop) const {
    const T5Config& c = m_config;
    const int n = static_cast<int>(tokens.size());
    if (n == 0) return std::nullopt;
    for (const int token : tokens)
        if (token < 0 || token >= c.vocabularySize) return std::nullopt;
    const int d = c.width;
    const int inner = c.heads * c.headWidth;
    std::vector<float> x(rows(n, d));
    for (int i = 0; i < n; ++i)
        std::memcpy(x.data() + rows(i, d), m_embedding.data + rows(tokens[i], d), sizeof(float) * std::size_t(d));
    const std::vector<float> bias = positionBiases(m_encoderBuckets, true, 0, n, n);
    std::vector<float> normed(rows(n, d)), query(rows(n, inner)), key(query.size()), value(query.size()),
        mixed(query.size()), out(rows(n, d)), scores;
    for (const Layer& layer : m_encoder) {
        if (stop.stop_requested()) return std::nullopt;
        TK::rmsNorm(x.data(), n, d, layer.selfNorm.data, normed.data(), c.normEpsilon);
        TK::linear(normed.data(), n, d, layer.self.query.data, nullptr, inner, query.data());
        TK::linear(normed.data(), n, d, layer.self.key.data, nullptr, inner, key.data());
        TK::linear(normed.data(), n, d, layer.self.value.data, nullptr, inner, value.data());
        TK::biasedAttention(query.data(), n, key.data(), value.data(), n, c.heads, c.headWidth, bias.data(), -1,
                            mixed.data(), scores);
        TK::linear(mixed.data(), n, inner, layer.self.output.data, nullptr, d, out.data());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += out[i];
        // A long input's layer takes tens of milliseconds: a stop is looked at within it too.
        if (stop.stop_requested()) return std::nullopt;
        feedForward(layer, layer.feedForwardNorm, x, n);
    }
    TK::rmsNorm(x.data(), n, d, m_encoderNorm.data, normed.data(), c.normEpsilon);
    return normed;
}

std::optional<std::vector<float>> T5Model::encoderOutput(const std::vector<int>& tokens, std::stop_token stop) const {
    return runEncoder(tokens, stop);
}

std::optional<T5Model::Encoded> T5Model::encode(const std::vector<int>& tokens, std::stop_token stop) const {
    const std::optional<std::vector<float>> output = runEncoder(tokens, stop);
    if (!output) return std::nullopt;
    const T5Config& c = m_config;
    const int n = static_cast<int>(tokens.size());
    const int inner = c.heads * c.headWidth;
    Encoded encoded;
    encoded.length = n;
    for (const Layer& layer : m_decoder) {
        if (stop.stop_requested()) return std::nullopt;
        std::vector<float> keys(rows(n, inner)), values(keys.size());
        TK::linear(output->data(), n, c.width, layer.cross.key.data, nullptr, inner, keys.data());
        TK::linear(output->data(), n, c.width, layer.cross.value.data, nullptr, inner, values.data());
        encoded.keys.push_back(std::move(keys));
        encoded.values.push_back(std::move(values));
    }
    return encoded;
}

T5Model::Cache T5Model::startCache() const {
    Cache cache;
    cache.keys.resize(m_decoder.size());
    cache.values.resize(m_decoder.size());
    return cache;
}

bool T5Model::decode(const Encoded& encoded, Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits,
                     std::stop_token stop) const {
    const T5Config& c = m_config;
    const int n = static_cast<int>(tokens.size());
    if (n == 0 || encoded.length <= 0 || encoded.keys.size() != m_decoder.size() ||
        cache.keys.size() != m_decoder.size())
        return false;
    for (const int token : tokens)
        if (token < 0 || token >= c.vocabularySize) return false;
    const int d = c.width;
    const int inner = c.heads * c.headWidth;
    const int total = cache.length + n;
    std::vector<float> x(rows(n, d));
    for (int i = 0; i < n; ++i)
        std::memcpy(x.data() + rows(i, d), m_embedding.data + rows(tokens[i], d), sizeof(float) * std::size_t(d));
    const std::vector<float> bias = positionBiases(m_decoderBuckets, false, cache.length, n, total);
    std::vector<float> normed(rows(n, d)), query(rows(n, inner)), mixed(query.size()), out(rows(n, d)), scores;
    for (std::size_t l = 0; l < m_decoder.size(); ++l) {
        if (stop.stop_requested()) {
            for (std::size_t back = 0; back < l; ++back) {
                cache.keys[back].resize(rows(cache.length, inner));
                cache.values[back].resize(rows(cache.length, inner));
            }
            return false;
        }
        const Layer& layer = m_decoder[l];
        std::vector<float>& keys = cache.keys[l];
        std::vector<float>& values = cache.values[l];
        keys.resize(rows(total, inner));
        values.resize(rows(total, inner));
        TK::rmsNorm(x.data(), n, d, layer.selfNorm.data, normed.data(), c.normEpsilon);
        TK::linear(normed.data(), n, d, layer.self.query.data, nullptr, inner, query.data());
        TK::linear(normed.data(), n, d, layer.self.key.data, nullptr, inner, keys.data() + rows(cache.length, inner));
        TK::linear(normed.data(), n, d, layer.self.value.data, nullptr, inner,
                   values.data() + rows(cache.length, inner));
        TK::biasedAttention(query.data(), n, keys.data(), values.data(), total, c.heads, c.headWidth, bias.data(),
                            cache.length, mixed.data(), scores);
        TK::linear(mixed.data(), n, inner, layer.self.output.data, nullptr, d, out.data());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += out[i];

        TK::rmsNorm(x.data(), n, d, layer.crossNorm.data, normed.data(), c.normEpsilon);
        TK::linear(normed.data(), n, d, layer.cross.query.data, nullptr, inner, query.data());
        TK::biasedAttention(query.data(), n, encoded.keys[l].data(), encoded.values[l].data(), encoded.length, c.heads,
                            c.headWidth, nullptr, -1, mixed.data(), scores);
        TK::linear(mixed.data(), n, inner, layer.cross.output.data, nullptr, d, out.data());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += out[i];

        feedForward(layer, layer.feedForwardNorm, x, n);
    }
    cache.length = total;
    TK::rmsNorm(x.data(), n, d, m_decoderNorm.data, normed.data(), c.normEpsilon);
    // A head tied to the embedding reads the output scaled back by √d, as the network was trained.
    if (c.tiedEmbeddings) {
        const float scale = 1.0f / std::sqrt(static_cast<float>(d));
        for (float& value : normed) value *= scale;
    }
    logits.resize(rows(n, c.vocabularySize));
    TK::linear(normed.data(), n, d, m_head.data, nullptr, c.vocabularySize, logits.data());
    return true;
}

}  // namespace qm
