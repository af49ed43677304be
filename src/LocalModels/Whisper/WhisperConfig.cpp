#include "LocalModels/Whisper/WhisperConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

namespace {

std::vector<int> integers(const QJsonValue& value) {
    std::vector<int> list;
    for (const QJsonValue item : value.toArray()) list.push_back(item.toInt());
    return list;
}

}  // namespace

std::expected<WhisperConfig, ModelFileError> WhisperConfig::load(const QString& modelDirectory) {
    const QDir directory(modelDirectory);
    const QString path = directory.filePath(QStringLiteral("config.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(ModelFileError{path, "cannot be opened"});
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    if (object.value("model_type").toString() != QLatin1String("whisper"))
        return std::unexpected(ModelFileError{path, "does not describe a Whisper model"});
    WhisperConfig config;
    config.modelWidth = object.value("d_model").toInt();
    config.encoderLayers = object.value("encoder_layers").toInt();
    config.encoderHeads = object.value("encoder_attention_heads").toInt();
    config.decoderLayers = object.value("decoder_layers").toInt();
    config.decoderHeads = object.value("decoder_attention_heads").toInt();
    config.feedForwardWidth = object.value("encoder_ffn_dim").toInt();
    config.vocabularySize = object.value("vocab_size").toInt();
    config.melBins = object.value("num_mel_bins").toInt(80);
    config.maximumSourcePositions = object.value("max_source_positions").toInt(1500);
    config.maximumTargetPositions = object.value("max_target_positions").toInt(448);
    config.suppressedTokens = integers(object.value("suppress_tokens"));
    config.suppressedAtBegin = integers(object.value("begin_suppress_tokens"));
    if (config.modelWidth <= 0 || config.encoderHeads <= 0 || config.decoderHeads <= 0 || config.encoderLayers <= 0 ||
        config.decoderLayers <= 0 || config.vocabularySize <= 0 || config.modelWidth % config.encoderHeads != 0 ||
        config.modelWidth % config.decoderHeads != 0 ||
        object.value("decoder_ffn_dim").toInt() != config.feedForwardWidth)
        return std::unexpected(ModelFileError{path, "gives no usable network shape"});
    QFile preprocessor(directory.filePath(QStringLiteral("preprocessor_config.json")));
    if (preprocessor.open(QIODevice::ReadOnly)) {
        const QJsonObject front = QJsonDocument::fromJson(preprocessor.readAll()).object();
        config.sampleRate = front.value("sampling_rate").toInt(config.sampleRate);
        config.fftLength = front.value("n_fft").toInt(config.fftLength);
        config.hopLength = front.value("hop_length").toInt(config.hopLength);
        config.chunkSeconds = front.value("chunk_length").toInt(config.chunkSeconds);
        if (front.value("feature_size").toInt(config.melBins) != config.melBins)
            return std::unexpected(ModelFileError{preprocessor.fileName(), "gives another number of mel bands"});
    }
    if (config.sampleRate != 16000 || config.fftLength <= 0 || config.hopLength <= 0)
        return std::unexpected(ModelFileError{path, "asks for an audio front end other than 16 kHz"});
    return config;
}

}  // namespace qm
