#include "Support/TinyWhisperModel.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace qm::test {

namespace {

constexpr int kWidth = 4;
constexpr int kFeedForward = 8;
constexpr int kTokens = 8;
constexpr int kMelBins = 4;
constexpr int kPositions = 8;

void writeJson(const QString& path, const QJsonObject& json) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

struct Weights {
    QJsonObject header;
    std::uint64_t bytes = 0;
    void add(const QString& name, std::vector<int> shape) {
        std::uint64_t count = 1;
        QJsonArray extents;
        for (const int extent : shape) {
            count *= static_cast<std::uint64_t>(extent);
            extents.append(extent);
        }
        header.insert(name, QJsonObject{{"dtype", "F32"},
                                        {"shape", extents},
                                        {"data_offsets", QJsonArray{qint64(bytes), qint64(bytes + count * 4)}}});
        bytes += count * 4;
    }
    void norm(const QString& name) {
        add(name + ".weight", {kWidth});
        add(name + ".bias", {kWidth});
    }
    void attention(const QString& name) {
        for (const char* part : {".q_proj", ".v_proj", ".out_proj"}) {
            add(name + part + ".weight", {kWidth, kWidth});
            add(name + part + ".bias", {kWidth});
        }
        add(name + ".k_proj.weight", {kWidth, kWidth});
    }
    void layer(const QString& base, bool decoder) {
        norm(base + ".self_attn_layer_norm");
        attention(base + ".self_attn");
        if (decoder) {
            norm(base + ".encoder_attn_layer_norm");
            attention(base + ".encoder_attn");
        }
        norm(base + ".final_layer_norm");
        add(base + ".fc1.weight", {kFeedForward, kWidth});
        add(base + ".fc1.bias", {kFeedForward});
        add(base + ".fc2.weight", {kWidth, kFeedForward});
        add(base + ".fc2.bias", {kWidth});
    }
};

}  // namespace

void writeTinyWhisperModel(const QString& folder, const ModelFileEdit& edit) {
    QDir().mkpath(folder);
    const QDir dir(folder);
    const auto edited = [&edit](const QString& name, QJsonObject json) {
        if (edit) edit(name, json);
        return json;
    };
    writeJson(dir.filePath("config.json"), edited("config.json", QJsonObject{{"model_type", "whisper"},
                                                                             {"d_model", kWidth},
                                                                             {"encoder_layers", 1},
                                                                             {"decoder_layers", 1},
                                                                             {"encoder_attention_heads", 1},
                                                                             {"decoder_attention_heads", 1},
                                                                             {"encoder_ffn_dim", kFeedForward},
                                                                             {"decoder_ffn_dim", kFeedForward},
                                                                             {"vocab_size", kTokens},
                                                                             {"num_mel_bins", kMelBins},
                                                                             {"max_source_positions", kPositions},
                                                                             {"max_target_positions", kPositions}}));
    writeJson(dir.filePath("preprocessor_config.json"),
              edited("preprocessor_config.json", QJsonObject{{"feature_size", kMelBins},
                                                             {"sampling_rate", 16000},
                                                             {"n_fft", 400},
                                                             {"hop_length", 160},
                                                             {"chunk_length", 30}}));
    const QJsonArray added{QJsonObject{{"id", 4}, {"content", "<|endoftext|>"}, {"special", true}},
                           QJsonObject{{"id", 5}, {"content", "<|startoftranscript|>"}, {"special", true}},
                           QJsonObject{{"id", 6}, {"content", "<|notimestamps|>"}, {"special", true}},
                           QJsonObject{{"id", 7}, {"content", "<|nocaptions|>"}, {"special", true}}};
    writeJson(
        dir.filePath("tokenizer.json"),
        edited("tokenizer.json",
               QJsonObject{{"model", QJsonObject{{"type", "BPE"},
                                                 {"vocab", QJsonObject{{"a", 0}, {"b", 1}, {"ab", 2}, {"\u0120", 3}}},
                                                 {"merges", QJsonArray{"a b"}}}},
                           {"added_tokens", added}}));
    Weights weights;
    weights.add("encoder.conv1.weight", {kWidth, kMelBins, 3});
    weights.add("encoder.conv1.bias", {kWidth});
    weights.add("encoder.conv2.weight", {kWidth, kWidth, 3});
    weights.add("encoder.conv2.bias", {kWidth});
    weights.add("encoder.embed_positions.weight", {kPositions, kWidth});
    weights.norm("encoder.layer_norm");
    weights.add("decoder.embed_positions.weight", {kPositions, kWidth});
    weights.add("decoder.embed_tokens.weight", {kTokens, kWidth});
    weights.norm("decoder.layer_norm");
    weights.layer("encoder.layers.0", false);
    weights.layer("decoder.layers.0", true);
    const QByteArray header = QJsonDocument(edited("model.safetensors", weights.header)).toJson(QJsonDocument::Compact);
    QFile file(dir.filePath("model.safetensors"));
    if (!file.open(QIODevice::WriteOnly)) return;
    const std::uint64_t length = static_cast<std::uint64_t>(header.size());
    char prefix[8];
    std::memcpy(prefix, &length, 8);
    file.write(prefix, 8);
    file.write(header);
    // Every weight zero: a network that runs and says little.
    std::vector<float> values(weights.bytes / 4, 0.0f);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<qint64>(values.size() * 4));
}

}  // namespace qm::test
