#include "LocalModels/Whisper/WhisperConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

namespace {

// Every number the files give is bounded before it sizes anything, well above the family's
// largest model (width 1,280, 32 layers, 20 heads, 5,120 wide feed-forward, 51,866 tokens,
// 128 mel bands, 1,500 and 448 positions; a 400-point transform every 160 samples of 30 s).
constexpr int kWidestModel = 4096;
constexpr int kMostLayers = 64;
constexpr int kMostHeads = 64;
constexpr int kWidestFeedForward = 16384;
constexpr int kLargestVocabulary = 1 << 18;
constexpr int kMostMelBins = 256;
constexpr int kMostPositions = 4096;
constexpr int kLongestTransform = 4096;
constexpr int kLongestChunkSeconds = 60;

bool within(int value, int least, int most) { return value >= least && value <= most; }

std::vector<int> integers(const QJsonValue& value) {
    std::vector<int> list;
    for (const QJsonValue item : value.toArray()) list.push_back(item.toInt());
    return list;
}

}  // namespace

std::expected<WhisperConfig, ModelFileError> WhisperConfig::load(const QString& modelDirectory) {
    const QDir directory(modelDirectory);
    const QString path = directory.filePath(QStringLiteral("config.json"));
    const auto read = readConfigObject(path);
    if (!read) return std::unexpected(read.error());
    const QJsonObject& object = *read;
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
    if (!within(config.modelWidth, 1, kWidestModel) || !within(config.encoderHeads, 1, kMostHeads) ||
        !within(config.decoderHeads, 1, kMostHeads) || !within(config.encoderLayers, 1, kMostLayers) ||
        !within(config.decoderLayers, 1, kMostLayers) || !within(config.feedForwardWidth, 1, kWidestFeedForward) ||
        !within(config.vocabularySize, 1, kLargestVocabulary) || !within(config.melBins, 1, kMostMelBins) ||
        !within(config.maximumSourcePositions, 1, kMostPositions) ||
        !within(config.maximumTargetPositions, 1, kMostPositions) || config.modelWidth % config.encoderHeads != 0 ||
        config.modelWidth % config.decoderHeads != 0 ||
        object.value("decoder_ffn_dim").toInt() != config.feedForwardWidth)
        return std::unexpected(ModelFileError{path, "gives no usable network shape"});
    const QString frontPath = directory.filePath(QStringLiteral("preprocessor_config.json"));
    if (QFile::exists(frontPath)) {
        const auto front = readConfigObject(frontPath);
        if (!front) return std::unexpected(front.error());
        config.sampleRate = front->value("sampling_rate").toInt(config.sampleRate);
        config.fftLength = front->value("n_fft").toInt(config.fftLength);
        config.hopLength = front->value("hop_length").toInt(config.hopLength);
        config.chunkSeconds = front->value("chunk_length").toInt(config.chunkSeconds);
        if (front->value("feature_size").toInt(config.melBins) != config.melBins)
            return std::unexpected(ModelFileError{frontPath, "gives another number of mel bands"});
        if (!within(config.fftLength, 2, kLongestTransform) || !within(config.hopLength, 1, config.fftLength) ||
            !within(config.chunkSeconds, 1, kLongestChunkSeconds))
            return std::unexpected(ModelFileError{frontPath, "gives no usable audio front end"});
    }
    if (config.sampleRate != 16000)
        return std::unexpected(ModelFileError{path, "asks for an audio front end other than 16 kHz"});
    return config;
}

}  // namespace qm
