#include "LocalModels/Llama/LlamaConfig.h"

#include <cstdint>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

std::expected<LlamaConfig, ModelFileError> LlamaConfig::load(const QString& modelDirectory) {
    const QString path = QDir(modelDirectory).filePath(QStringLiteral("config.json"));
    const auto read = readConfigObject(path);
    if (!read) return std::unexpected(read.error());
    const QJsonObject& object = *read;
    if (object.value("model_type").toString() != QLatin1String("llama"))
        return std::unexpected(ModelFileError{path, "does not describe a Llama-family model"});
    // Scaled positions, biases and activations other than SiLU change the network: refused, not guessed.
    if (!object.value("rope_scaling").isNull() && !object.value("rope_scaling").isUndefined())
        return std::unexpected(ModelFileError{path, "asks for scaled rotary positions"});
    if (object.value("attention_bias").toBool() || object.value("mlp_bias").toBool() ||
        object.value("hidden_act").toString(QStringLiteral("silu")) != QLatin1String("silu"))
        return std::unexpected(ModelFileError{path, "asks for biases or an activation other than SiLU"});
    LlamaConfig config;
    config.width = object.value("hidden_size").toInt();
    config.layers = object.value("num_hidden_layers").toInt();
    config.heads = object.value("num_attention_heads").toInt();
    config.keyValueHeads = object.value("num_key_value_heads").toInt(config.heads);
    config.headDim = config.heads > 0 ? object.value("head_dim").toInt(config.width / config.heads) : 0;
    config.feedForwardWidth = object.value("intermediate_size").toInt();
    config.vocabularySize = object.value("vocab_size").toInt();
    config.maximumPositions = object.value("max_position_embeddings").toInt(2048);
    config.normEpsilon = static_cast<float>(object.value("rms_norm_eps").toDouble(1e-5));
    config.ropeTheta = static_cast<float>(object.value("rope_theta").toDouble(10000));
    config.tiedEmbeddings = object.value("tie_word_embeddings").toBool(false);
    config.endToken = object.value("eos_token_id").toInt(-1);
    // Each number is held to what an instruct model that runs on a computer has, so that no
    // product of two of them overflows and none sizes anything before the weights confirm it.
    const auto within = [](int value, int most) { return value > 0 && value <= most; };
    if (!within(config.width, 1 << 16) || !within(config.layers, 1 << 10) || !within(config.heads, 1 << 10) ||
        !within(config.keyValueHeads, config.heads) || config.heads % config.keyValueHeads != 0 ||
        !within(config.headDim, 1 << 12) || config.headDim % 2 != 0 ||
        std::int64_t(config.heads) * config.headDim > (1 << 18) || !within(config.feedForwardWidth, 1 << 18) ||
        !within(config.vocabularySize, 1 << 22) || !within(config.maximumPositions, 1 << 24) ||
        !(config.normEpsilon > 0 && config.normEpsilon < 1) || !(config.ropeTheta > 0 && config.ropeTheta < 1e12f))
        return std::unexpected(ModelFileError{path, "gives no usable network shape"});
    return config;
}

}  // namespace qm
