#include "LocalModels/Llama/LlamaModel.h"

#include <algorithm>
#include <cstring>

#include <QDir>

#include "LocalModels/Tensors/TensorKernels.h"

namespace qm {

namespace TK = TensorKernels;

std::expected<std::shared_ptr<const LlamaModel>, ModelFileError> LlamaModel::load(const QString& modelDirectory) {
    auto config = LlamaConfig::load(modelDirectory);
    if (!config) return std::unexpected(config.error());
    auto file = SafetensorsFile::open(QDir(modelDirectory).filePath(QStringLiteral("model.safetensors")));
    if (!file) return std::unexpected(file.error());
    std::shared_ptr<LlamaModel> model(new LlamaModel);
    model->m_config = *config;
    const LlamaConfig& c = model->m_config;
    const std::int64_t d = c.width;
    const std::int64_t queryWidth = std::int64_t(c.heads) * c.headDim;
    const std::int64_t keyWidth = std::int64_t(c.keyValueHeads) * c.headDim;
    SafetensorsFile::ShapedReader r(**file);
    model->m_embedding = r.read("model.embed_tokens.weight", {c.vocabularySize, d});
    model->m_norm = r.read("model.norm.weight", {d});
    // An export may carry the tied head as its own tensor; either holds the same values.
    model->m_head = c.tiedEmbeddings && !(*file)->contains(QStringLiteral("lm_head.weight"))
                        ? model->m_embedding
                        : r.read("lm_head.weight", {c.vocabularySize, d});
    for (int i = 0; i < c.layers && !r.error(); ++i) {
        const QString base = QStringLiteral("model.layers.%1.").arg(i);
        Layer l;
        l.attentionNorm = r.read(base + "input_layernorm.weight", {d});
        l.query = r.read(base + "self_attn.q_proj.weight", {queryWidth, d});
        l.key = r.read(base + "self_attn.k_proj.weight", {keyWidth, d});
        l.value = r.read(base + "self_attn.v_proj.weight", {keyWidth, d});
        l.output = r.read(base + "self_attn.o_proj.weight", {d, queryWidth});
        l.feedForwardNorm = r.read(base + "post_attention_layernorm.weight", {d});
        l.gate = r.read(base + "mlp.gate_proj.weight", {c.feedForwardWidth, d});
        l.up = r.read(base + "mlp.up_proj.weight", {c.feedForwardWidth, d});
        l.down = r.read(base + "mlp.down_proj.weight", {d, c.feedForwardWidth});
        model->m_layers.push_back(std::move(l));
    }
    if (r.error()) return std::unexpected(*r.error());
    return model;
}

LlamaModel::Cache LlamaModel::startCache() const {
    Cache cache;
    cache.keys.resize(m_config.layers);
    cache.values.resize(m_config.layers);
    return cache;
}

bool LlamaModel::feed(Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits,
                      std::stop_token stop) const {
    return run(cache, tokens, static_cast<int>(tokens.size()) - 1, logits, stop);
}

bool LlamaModel::feedEach(Cache& cache, const std::vector<int>& tokens, std::vector<float>& logits,
                          std::stop_token stop) const {
    return run(cache, tokens, 0, logits, stop);
}

bool LlamaModel::feedBranches(Cache& cache, const std::vector<std::vector<int>>& branches, std::vector<float>& logits,
                              std::stop_token stop) const {
    std::vector<int> tokens, starts;
    for (const std::vector<int>& branch : branches) {
        const int start = static_cast<int>(tokens.size());
        tokens.insert(tokens.end(), branch.begin(), branch.end());
        starts.insert(starts.end(), branch.size(), start);
    }
    const int length = cache.length;
    const bool ok = run(cache, tokens, 0, logits, stop, starts);
    truncate(cache, length);
    return ok;
}

LlamaModel::Cache LlamaModel::prefix(const Cache& from, int length) const {
    Cache cache = startCache();
    length = std::clamp(length, 0, from.length);
    const std::size_t kept = static_cast<std::size_t>(length) * m_config.keyValueHeads * m_config.headDim;
    for (std::size_t l = 0; l < cache.keys.size() && l < from.keys.size(); ++l) {
        cache.keys[l].assign(from.keys[l].begin(), from.keys[l].begin() + std::ptrdiff_t(kept));
        cache.values[l].assign(from.values[l].begin(), from.values[l].begin() + std::ptrdiff_t(kept));
    }
    cache.length = length;
    return cache;
}

std::size_t LlamaModel::bytesPerToken() const {
    return std::size_t(2) * m_config.layers * m_config.keyValueHeads * m_config.headDim * sizeof(float);
}

void LlamaModel::truncate(Cache& cache, int length) const {
    length = std::max(length, 0);
    if (length >= cache.length) return;
    const std::size_t kept = static_cast<std::size_t>(length) * m_config.keyValueHeads * m_config.headDim;
    for (std::vector<float>& keys : cache.keys) keys.resize(kept);
    for (std::vector<float>& values : cache.values) values.resize(kept);
    cache.length = length;
}

bool LlamaModel::run(Cache& cache, const std::vector<int>& tokens, int firstLogits, std::vector<float>& logits,
                     const std::stop_token& stop, const std::vector<int>& branchStart) const {
    const LlamaConfig& c = m_config;
    const int n = static_cast<int>(tokens.size());
    if (n == 0 || cache.length + n > c.maximumPositions) return false;
    for (const int token : tokens)
        if (token < 0 || token >= c.vocabularySize) return false;
    const int d = c.width;
    const int queryWidth = c.heads * c.headDim;
    const int keyWidth = c.keyValueHeads * c.headDim;
    const int ffn = c.feedForwardWidth;
    const auto rows = [](int count, int width) { return static_cast<std::size_t>(count) * width; };

    std::vector<float> x(rows(n, d));
    for (int i = 0; i < n; ++i)
        std::memcpy(x.data() + rows(i, d), m_embedding.data + rows(tokens[i], d), sizeof(float) * d);
    std::vector<float> normed(rows(n, d)), query(rows(n, queryWidth)), mixed(rows(n, queryWidth)), gate(rows(n, ffn)),
        up(rows(n, ffn)), scores;
    const int total = cache.length + n;
    // Each run of tokens that shares a branch takes its positions from the end of the shared ones.
    std::vector<std::pair<int, int>> segments;  // first token, count
    if (branchStart.empty()) {
        segments.emplace_back(0, n);
    } else {
        for (int i = 0; i < n; ++i)
            if (i == 0 || branchStart[i] != branchStart[i - 1]) segments.emplace_back(i, 0);
        for (std::size_t s = 0; s < segments.size(); ++s)
            segments[s].second = (s + 1 < segments.size() ? segments[s + 1].first : n) - segments[s].first;
    }
    for (int l = 0; l < c.layers; ++l) {
        if (stop.stop_requested()) {
            // The layers already given these tokens forget them again.
            for (int back = 0; back < l; ++back) {
                cache.keys[back].resize(rows(cache.length, keyWidth));
                cache.values[back].resize(rows(cache.length, keyWidth));
            }
            return false;
        }
        const Layer& layer = m_layers[l];
        std::vector<float>& keys = cache.keys[l];
        std::vector<float>& values = cache.values[l];
        keys.resize(rows(total, keyWidth));
        values.resize(rows(total, keyWidth));
        float* newKeys = keys.data() + rows(cache.length, keyWidth);
        float* newValues = values.data() + rows(cache.length, keyWidth);

        TK::rmsNorm(x.data(), n, d, layer.attentionNorm.data, normed.data(), c.normEpsilon);
        TK::linear(normed.data(), n, d, layer.query.data, nullptr, queryWidth, query.data());
        TK::linear(normed.data(), n, d, layer.key.data, nullptr, keyWidth, newKeys);
        TK::linear(normed.data(), n, d, layer.value.data, nullptr, keyWidth, newValues);
        for (const auto& [first, count] : segments) {
            TK::rotate(query.data() + rows(first, queryWidth), count, queryWidth, c.heads, c.headDim, cache.length,
                       c.ropeTheta);
            TK::rotate(newKeys + rows(first, keyWidth), count, keyWidth, c.keyValueHeads, c.headDim, cache.length,
                       c.ropeTheta);
        }
        TK::groupedAttention(query.data(), n, keys.data(), values.data(), total, c.heads, c.keyValueHeads, c.headDim,
                             cache.length, mixed.data(), scores, branchStart.empty() ? nullptr : branchStart.data());
        TK::linear(mixed.data(), n, queryWidth, layer.output.data, nullptr, d, normed.data());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += normed[i];

        TK::rmsNorm(x.data(), n, d, layer.feedForwardNorm.data, normed.data(), c.normEpsilon);
        TK::linear(normed.data(), n, d, layer.gate.data, nullptr, ffn, gate.data());
        TK::linear(normed.data(), n, d, layer.up.data, nullptr, ffn, up.data());
        TK::siluGate(gate.data(), up.data(), gate.size());
        TK::linear(gate.data(), n, ffn, layer.down.data, nullptr, d, normed.data());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += normed[i];
    }
    cache.length = total;
    const int scored = n - firstLogits;
    TK::rmsNorm(x.data() + rows(firstLogits, d), scored, d, m_norm.data, normed.data(), c.normEpsilon);
    logits.resize(rows(scored, c.vocabularySize));
    TK::linear(normed.data(), scored, d, m_head.data, nullptr, c.vocabularySize, logits.data());
    return true;
}

}  // namespace qm
