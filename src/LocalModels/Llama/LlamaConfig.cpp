#include "LocalModels/Llama/LlamaConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

std::expected<LlamaConfig, ModelFileError> LlamaConfig::load(const QString& modelDirectory) {
    const QString path = QDir(modelDirectory).filePath(QStringLiteral("config.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(ModelFileError{path, "cannot be opened"});
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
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
    if (config.width <= 0 || config.layers <= 0 || config.heads <= 0 || config.keyValueHeads <= 0 ||
        config.heads % config.keyValueHeads != 0 || config.headDim <= 0 || config.headDim % 2 != 0 ||
        config.feedForwardWidth <= 0 || config.vocabularySize <= 0 || config.maximumPositions <= 0)
        return std::unexpected(ModelFileError{path, "gives no usable network shape"});
    return config;
}

}  // namespace qm
