#include "LocalModels/T5/T5Config.h"

#include <cstdint>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

std::expected<T5Config, ModelFileError> T5Config::load(const QString& modelDirectory) {
    const QString path = QDir(modelDirectory).filePath(QStringLiteral("config.json"));
    const auto read = readConfigObject(path);
    if (!read) return std::unexpected(read.error());
    const QJsonObject& object = *read;
    if (object.value("model_type").toString() != QLatin1String("t5"))
        return std::unexpected(ModelFileError{path, "does not describe a T5 model"});
    // The first T5's plain ReLU feed-forward is another network: refused, not guessed.
    if (object.value("feed_forward_proj").toString() != QLatin1String("gated-gelu"))
        return std::unexpected(ModelFileError{path, "asks for a feed-forward other than gated GELU"});
    T5Config config;
    config.width = object.value("d_model").toInt();
    config.headWidth = object.value("d_kv").toInt();
    config.heads = object.value("num_heads").toInt();
    config.feedForwardWidth = object.value("d_ff").toInt();
    config.encoderLayers = object.value("num_layers").toInt();
    config.decoderLayers = object.value("num_decoder_layers").toInt(config.encoderLayers);
    config.vocabularySize = object.value("vocab_size").toInt();
    config.positionBuckets = object.value("relative_attention_num_buckets").toInt(32);
    config.positionDistance = object.value("relative_attention_max_distance").toInt(128);
    config.normEpsilon = static_cast<float>(object.value("layer_norm_epsilon").toDouble(1e-6));
    config.tiedEmbeddings = object.value("tie_word_embeddings").toBool(true);
    config.endToken = object.value("eos_token_id").toInt(1);
    config.decoderStartToken = object.value("decoder_start_token_id").toInt(0);
    const auto within = [](int value, int most) { return value > 0 && value <= most; };
    if (!within(config.width, 1 << 16) || !within(config.headWidth, 1 << 12) || !within(config.heads, 1 << 10) ||
        std::int64_t(config.heads) * config.headWidth > (1 << 18) || !within(config.feedForwardWidth, 1 << 18) ||
        !within(config.encoderLayers, 1 << 10) || !within(config.decoderLayers, 1 << 10) ||
        !within(config.vocabularySize, 1 << 22) || !within(config.positionBuckets, 1 << 10) ||
        config.positionBuckets < 4 || !within(config.positionDistance, 1 << 20) ||
        config.positionDistance <= config.positionBuckets / 2 || !(config.normEpsilon > 0 && config.normEpsilon < 1) ||
        config.endToken < 0 || config.endToken >= config.vocabularySize || config.decoderStartToken < 0 ||
        config.decoderStartToken >= config.vocabularySize)
        return std::unexpected(ModelFileError{path, "gives no usable network shape"});
    return config;
}

}  // namespace qm
