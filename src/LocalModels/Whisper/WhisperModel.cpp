#include "LocalModels/Whisper/WhisperModel.h"

#include <QDir>

#include "LocalModels/Tensors/TensorKernels.h"

namespace qm {

namespace TK = TensorKernels;

namespace {

WhisperModel::Norm readNorm(SafetensorsFile::ShapedReader& r, const QString& name, std::int64_t width) {
    return {r.read(name + ".weight", {width}), r.read(name + ".bias", {width})};
}

WhisperModel::Attention readAttention(SafetensorsFile::ShapedReader& r, const QString& name, std::int64_t width) {
    return {r.read(name + ".q_proj.weight", {width, width}), r.read(name + ".q_proj.bias", {width}),
            r.read(name + ".k_proj.weight", {width, width}), r.read(name + ".v_proj.weight", {width, width}),
            r.read(name + ".v_proj.bias", {width}),          r.read(name + ".out_proj.weight", {width, width}),
            r.read(name + ".out_proj.bias", {width})};
}

// x += attention(LN(x)) for the rows of x, the keys and values given.
struct AttentionScratch {
    std::vector<float> normed, query, key, value, mixed, projected, scores;
};

void addInPlace(std::vector<float>& x, const std::vector<float>& y, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) x[i] += y[i];
}

}  // namespace

std::expected<std::shared_ptr<const WhisperModel>, ModelFileError> WhisperModel::load(const QString& modelDirectory) {
    auto config = WhisperConfig::load(modelDirectory);
    if (!config) return std::unexpected(config.error());
    auto file = SafetensorsFile::open(QDir(modelDirectory).filePath(QStringLiteral("model.safetensors")));
    if (!file) return std::unexpected(file.error());
    std::shared_ptr<WhisperModel> model(new WhisperModel);
    model->m_config = *config;
    model->m_file = *file;
    const WhisperConfig& c = model->m_config;
    const std::int64_t d = c.modelWidth;
    const std::int64_t ffn = c.feedForwardWidth;
    // Exports of the conditional-generation model name the network "model."; the bare one does not.
    SafetensorsFile::ShapedReader r(
        **file, (*file)->contains(QStringLiteral("model.encoder.conv1.weight")) ? QStringLiteral("model.") : QString());
    model->m_conv1 = r.read("encoder.conv1.weight", {d, c.melBins, 3});
    model->m_conv1Bias = r.read("encoder.conv1.bias", {d});
    model->m_conv2 = r.read("encoder.conv2.weight", {d, d, 3});
    model->m_conv2Bias = r.read("encoder.conv2.bias", {d});
    model->m_encoderPositions = r.read("encoder.embed_positions.weight", {c.maximumSourcePositions, d});
    model->m_encoderNorm = readNorm(r, "encoder.layer_norm", d);
    model->m_decoderPositions = r.read("decoder.embed_positions.weight", {c.maximumTargetPositions, d});
    model->m_tokens = r.read("decoder.embed_tokens.weight", {c.vocabularySize, d});
    model->m_decoderNorm = readNorm(r, "decoder.layer_norm", d);
    auto layer = [&](const QString& base, bool decoder) {
        Layer l;
        l.selfNorm = readNorm(r, base + ".self_attn_layer_norm", d);
        l.self = readAttention(r, base + ".self_attn", d);
        if (decoder) {
            l.crossNorm = readNorm(r, base + ".encoder_attn_layer_norm", d);
            l.cross = readAttention(r, base + ".encoder_attn", d);
        }
        l.feedForwardNorm = readNorm(r, base + ".final_layer_norm", d);
        l.up = r.read(base + ".fc1.weight", {ffn, d});
        l.upBias = r.read(base + ".fc1.bias", {ffn});
        l.down = r.read(base + ".fc2.weight", {d, ffn});
        l.downBias = r.read(base + ".fc2.bias", {d});
        return l;
    };
    for (int i = 0; i < c.encoderLayers; ++i)
        model->m_encoderLayers.push_back(layer(QStringLiteral("encoder.layers.%1").arg(i), false));
    for (int i = 0; i < c.decoderLayers; ++i)
        model->m_decoderLayers.push_back(layer(QStringLiteral("decoder.layers.%1").arg(i), true));
    if (r.error()) return std::unexpected(*r.error());
    return model;
}

void WhisperModel::feedForward(const Layer& layer, std::vector<float>& x, int rows) const {
    const int d = m_config.modelWidth;
    const int ffn = m_config.feedForwardWidth;
    std::vector<float> normed(static_cast<std::size_t>(rows) * d);
    TK::layerNorm(x.data(), rows, d, layer.feedForwardNorm.gamma.data, layer.feedForwardNorm.beta.data, normed.data());
    std::vector<float> hidden(static_cast<std::size_t>(rows) * ffn);
    TK::linear(normed.data(), rows, d, layer.up.data, layer.upBias.data, ffn, hidden.data());
    TK::gelu(hidden.data(), hidden.size());
    TK::linear(hidden.data(), rows, ffn, layer.down.data, layer.downBias.data, d, normed.data());
    addInPlace(x, normed, static_cast<std::size_t>(rows) * d);
}

std::vector<float> WhisperModel::encode(const std::vector<float>& mel, int frames) const {
    const int d = m_config.modelWidth;
    std::vector<float> scratch;
    std::vector<float> first(static_cast<std::size_t>(d) * frames);
    TK::conv1d(mel.data(), m_config.melBins, frames, m_conv1.data, m_conv1Bias.data, d, 3, 1, 1, first.data(), scratch);
    TK::gelu(first.data(), first.size());
    const int positions = TK::conv1dOutputLength(frames, 3, 2, 1);
    std::vector<float> second(static_cast<std::size_t>(d) * positions);
    TK::conv1d(first.data(), d, frames, m_conv2.data, m_conv2Bias.data, d, 3, 2, 1, second.data(), scratch);
    TK::gelu(second.data(), second.size());
    // [width, positions] → [positions, width], with the positions' embedding.
    std::vector<float> x(static_cast<std::size_t>(positions) * d);
    for (int t = 0; t < positions; ++t)
        for (int c = 0; c < d; ++c)
            x[static_cast<std::size_t>(t) * d + c] = second[static_cast<std::size_t>(c) * positions + t] +
                                                     m_encoderPositions.data[static_cast<std::size_t>(t) * d + c];
    const std::size_t size = x.size();
    std::vector<float> normed(size), query(size), key(size), value(size), mixed(size);
    for (const Layer& layer : m_encoderLayers) {
        TK::layerNorm(x.data(), positions, d, layer.selfNorm.gamma.data, layer.selfNorm.beta.data, normed.data());
        TK::linear(normed.data(), positions, d, layer.self.queryWeight.data, layer.self.queryBias.data, d,
                   query.data());
        TK::linear(normed.data(), positions, d, layer.self.keyWeight.data, nullptr, d, key.data());
        TK::linear(normed.data(), positions, d, layer.self.valueWeight.data, layer.self.valueBias.data, d,
                   value.data());
        TK::attention(query.data(), positions, key.data(), value.data(), positions, d, d, m_config.encoderHeads, -1,
                      mixed.data(), scratch);
        TK::linear(mixed.data(), positions, d, layer.self.outWeight.data, layer.self.outBias.data, d, normed.data());
        addInPlace(x, normed, size);
        feedForward(layer, x, positions);
    }
    TK::layerNorm(x.data(), positions, d, m_encoderNorm.gamma.data, m_encoderNorm.beta.data, x.data());
    return x;
}

WhisperModel::DecoderState WhisperModel::startDecoding(const std::vector<float>& encoded, int sourceLength) const {
    const int d = m_config.modelWidth;
    DecoderState state;
    state.sourceLength = sourceLength;
    auto cross = std::make_shared<CrossAttention>();
    for (const Layer& layer : m_decoderLayers) {
        std::vector<float> keys(static_cast<std::size_t>(sourceLength) * d), values(keys.size());
        TK::linear(encoded.data(), sourceLength, d, layer.cross.keyWeight.data, nullptr, d, keys.data());
        TK::linear(encoded.data(), sourceLength, d, layer.cross.valueWeight.data, layer.cross.valueBias.data, d,
                   values.data());
        cross->keys.push_back(std::move(keys));
        cross->values.push_back(std::move(values));
        state.selfKeys.emplace_back(static_cast<std::size_t>(m_config.maximumTargetPositions) * d);
        state.selfValues.emplace_back(static_cast<std::size_t>(m_config.maximumTargetPositions) * d);
    }
    state.cross = std::move(cross);
    return state;
}

bool WhisperModel::decode(DecoderState& state, const std::vector<int>& tokens, const std::vector<int>& logitRows,
                          std::vector<std::vector<float>>& logits) const {
    const int d = m_config.modelWidth;
    const int n = static_cast<int>(tokens.size());
    if (n == 0 || state.length + n > m_config.maximumTargetPositions) return false;
    std::vector<float> x(static_cast<std::size_t>(n) * d);
    for (int i = 0; i < n; ++i) {
        if (tokens[i] < 0 || tokens[i] >= m_config.vocabularySize) return false;
        const float* embedding = m_tokens.data + static_cast<std::size_t>(tokens[i]) * d;
        const float* position = m_decoderPositions.data + static_cast<std::size_t>(state.length + i) * d;
        for (int c = 0; c < d; ++c) x[static_cast<std::size_t>(i) * d + c] = embedding[c] + position[c];
    }
    const std::size_t size = x.size();
    std::vector<float> normed(size), query(size), mixed(size), scratch;
    for (std::size_t l = 0; l < m_decoderLayers.size(); ++l) {
        const Layer& layer = m_decoderLayers[l];
        float* keys = state.selfKeys[l].data();
        float* values = state.selfValues[l].data();
        const std::size_t at = static_cast<std::size_t>(state.length) * d;
        TK::layerNorm(x.data(), n, d, layer.selfNorm.gamma.data, layer.selfNorm.beta.data, normed.data());
        TK::linear(normed.data(), n, d, layer.self.queryWeight.data, layer.self.queryBias.data, d, query.data());
        TK::linear(normed.data(), n, d, layer.self.keyWeight.data, nullptr, d, keys + at);
        TK::linear(normed.data(), n, d, layer.self.valueWeight.data, layer.self.valueBias.data, d, values + at);
        TK::attention(query.data(), n, keys, values, state.length + n, d, d, m_config.decoderHeads, state.length,
                      mixed.data(), scratch);
        TK::linear(mixed.data(), n, d, layer.self.outWeight.data, layer.self.outBias.data, d, normed.data());
        addInPlace(x, normed, size);

        TK::layerNorm(x.data(), n, d, layer.crossNorm.gamma.data, layer.crossNorm.beta.data, normed.data());
        TK::linear(normed.data(), n, d, layer.cross.queryWeight.data, layer.cross.queryBias.data, d, query.data());
        TK::attention(query.data(), n, state.cross->keys[l].data(), state.cross->values[l].data(), state.sourceLength,
                      d, d, m_config.decoderHeads, -1, mixed.data(), scratch);
        TK::linear(mixed.data(), n, d, layer.cross.outWeight.data, layer.cross.outBias.data, d, normed.data());
        addInPlace(x, normed, size);
        feedForward(layer, x, n);
    }
    state.length += n;
    logits.clear();
    std::vector<float> last(d);
    for (const int row : logitRows) {
        if (row < 0 || row >= n) return false;
        TK::layerNorm(x.data() + static_cast<std::size_t>(row) * d, 1, d, m_decoderNorm.gamma.data,
                      m_decoderNorm.beta.data, last.data());
        std::vector<float> out(m_config.vocabularySize);
        TK::linear(last.data(), 1, d, m_tokens.data, nullptr, m_config.vocabularySize, out.data());
        logits.push_back(std::move(out));
    }
    return true;
}

bool WhisperModel::decodeEach(const std::vector<DecoderState*>& states, const std::vector<int>& tokens,
                              std::vector<std::vector<float>>& logits) const {
    const int d = m_config.modelWidth;
    const int n = static_cast<int>(states.size());
    if (n == 0 || tokens.size() != states.size()) return false;
    std::vector<float> x(static_cast<std::size_t>(n) * d);
    for (int i = 0; i < n; ++i) {
        if (tokens[i] < 0 || tokens[i] >= m_config.vocabularySize ||
            states[i]->length + 1 > m_config.maximumTargetPositions)
            return false;
        const float* embedding = m_tokens.data + static_cast<std::size_t>(tokens[i]) * d;
        const float* position = m_decoderPositions.data + static_cast<std::size_t>(states[i]->length) * d;
        for (int c = 0; c < d; ++c) x[static_cast<std::size_t>(i) * d + c] = embedding[c] + position[c];
    }
    const std::size_t size = x.size();
    std::vector<float> normed(size), query(size), key(size), value(size), mixed(size), scratch;
    for (std::size_t l = 0; l < m_decoderLayers.size(); ++l) {
        const Layer& layer = m_decoderLayers[l];
        TK::layerNorm(x.data(), n, d, layer.selfNorm.gamma.data, layer.selfNorm.beta.data, normed.data());
        TK::linear(normed.data(), n, d, layer.self.queryWeight.data, layer.self.queryBias.data, d, query.data());
        TK::linear(normed.data(), n, d, layer.self.keyWeight.data, nullptr, d, key.data());
        TK::linear(normed.data(), n, d, layer.self.valueWeight.data, layer.self.valueBias.data, d, value.data());
        for (int i = 0; i < n; ++i) {
            DecoderState& state = *states[i];
            const std::size_t row = static_cast<std::size_t>(i) * d;
            const std::size_t at = static_cast<std::size_t>(state.length) * d;
            std::copy_n(key.data() + row, d, state.selfKeys[l].data() + at);
            std::copy_n(value.data() + row, d, state.selfValues[l].data() + at);
            TK::attention(query.data() + row, 1, state.selfKeys[l].data(), state.selfValues[l].data(), state.length + 1,
                          d, d, m_config.decoderHeads, state.length, mixed.data() + row, scratch);
        }
        TK::linear(mixed.data(), n, d, layer.self.outWeight.data, layer.self.outBias.data, d, normed.data());
        addInPlace(x, normed, size);

        TK::layerNorm(x.data(), n, d, layer.crossNorm.gamma.data, layer.crossNorm.beta.data, normed.data());
        TK::linear(normed.data(), n, d, layer.cross.queryWeight.data, layer.cross.queryBias.data, d, query.data());
        for (int i = 0; i < n; ++i) {
            const DecoderState& state = *states[i];
            const std::size_t row = static_cast<std::size_t>(i) * d;
            TK::attention(query.data() + row, 1, state.cross->keys[l].data(), state.cross->values[l].data(),
                          state.sourceLength, d, d, m_config.decoderHeads, -1, mixed.data() + row, scratch);
        }
        TK::linear(mixed.data(), n, d, layer.cross.outWeight.data, layer.cross.outBias.data, d, normed.data());
        addInPlace(x, normed, size);
        feedForward(layer, x, n);
    }
    for (DecoderState* state : states) ++state->length;
    TK::layerNorm(x.data(), n, d, m_decoderNorm.gamma.data, m_decoderNorm.beta.data, normed.data());
    std::vector<float> out(static_cast<std::size_t>(n) * m_config.vocabularySize);
    TK::linear(normed.data(), n, d, m_tokens.data, nullptr, m_config.vocabularySize, out.data());
    logits.clear();
    for (int i = 0; i < n; ++i)
        logits.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(i) * m_config.vocabularySize,
                            out.begin() + static_cast<std::ptrdiff_t>(i + 1) * m_config.vocabularySize);
    return true;
}

void WhisperModel::copyDecoding(const DecoderState& from, DecoderState& to) const {
    const auto used = static_cast<std::size_t>(from.length) * m_config.modelWidth;
    to.sourceLength = from.sourceLength;
    to.length = from.length;
    to.cross = from.cross;
    const auto copy = [used](const std::vector<std::vector<float>>& source, std::vector<std::vector<float>>& target) {
        target.resize(source.size());
        for (std::size_t l = 0; l < source.size(); ++l) {
            target[l].resize(source[l].size());
            std::copy_n(source[l].begin(), used, target[l].begin());
        }
    };
    copy(from.selfKeys, to.selfKeys);
    copy(from.selfValues, to.selfValues);
}

}  // namespace qm
