#include <gtest/gtest.h>
#include <QJsonArray>
#include <QTemporaryDir>

#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Whisper/WhisperTranscriber.h"
#include "Support/TinyWhisperModel.h"

namespace qm::whispermodelfiletests {
namespace {

using test::writeTinyWhisperModel;

// One number of one file made hostile: the folder is refused with the file's name, and nothing
// is sized by the number first (on the old loader each of these threw bad_alloc or
// length_error, or overflowed, on the loader's thread).
TEST(WhisperModelFiles, AHostileNumberInAModelFileIsRefusedByNameBeforeItSizesAnything) {
    const struct {
        const char* name;
        const char* file;
        const char* key;
        QJsonValue value;
        const char* named;  // the file the user is told of
    } cases[] = {
        {"token id of 2e9", "tokenizer.json", "vocab", 2'000'000'000, "tokenizer.json"},
        {"token id of 2^31-1", "tokenizer.json", "added", 2'147'483'647, "tokenizer.json"},
        {"n_fft of 2^30", "preprocessor_config.json", "n_fft", 1 << 30, "preprocessor_config.json"},
        {"n_fft of 65,536", "preprocessor_config.json", "n_fft", 65536, "preprocessor_config.json"},
        {"chunk_length of 2e9", "preprocessor_config.json", "chunk_length", 2'000'000'000, "preprocessor_config.json"},
        {"hop_length of 2e9", "preprocessor_config.json", "hop_length", 2'000'000'000, "preprocessor_config.json"},
        {"encoder layers of 2e9", "config.json", "encoder_layers", 2'000'000'000, "config.json"},
        {"decoder layers of 2e9", "config.json", "decoder_layers", 2'000'000'000, "config.json"},
        {"width of 2e9", "config.json", "d_model", 2'000'000'000, "config.json"},
        {"target positions of 2e9", "config.json", "max_target_positions", 2'000'000'000, "config.json"},
        {"vocabulary of 2e9", "config.json", "vocab_size", 2'000'000'000, "config.json"},
        {"mel bands of 2e9", "config.json", "num_mel_bins", 2'000'000'000, "config.json"},
        {"a tensor of 2^40 by 2^40", "model.safetensors", "decoder.embed_tokens.weight", 1099511627776.0,
         "model.safetensors"},
        {"a special token past the network's vocabulary", "tokenizer.json", "special", 100, "tokenizer.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("tiny"));
        writeTinyWhisperModel(folder, [&c](const QString& file, QJsonObject& json) {
            if (file != QLatin1String(c.file)) return;
            const QString key = QLatin1String(c.key);
            if (file == QLatin1String("tokenizer.json")) {
                QJsonObject model = json.value("model").toObject();
                QJsonArray added = json.value("added_tokens").toArray();
                if (key == QLatin1String("vocab")) {
                    QJsonObject vocab = model.value("vocab").toObject();
                    vocab.insert(QStringLiteral("z"), c.value);
                    model.insert(QStringLiteral("vocab"), vocab);
                } else {
                    QJsonObject first = added.at(key == QLatin1String("added") ? 3 : 1).toObject();
                    first.insert(QStringLiteral("id"), c.value);
                    added.replace(key == QLatin1String("added") ? 3 : 1, first);
                }
                json.insert(QStringLiteral("model"), model);
                json.insert(QStringLiteral("added_tokens"), added);
            } else if (file == QLatin1String("model.safetensors")) {
                QJsonObject tensor = json.value(key).toObject();
                tensor.insert(QStringLiteral("shape"), QJsonArray{c.value, c.value});
                json.insert(key, tensor);
            } else {
                json.insert(key, c.value);
            }
        });
        const auto loaded = WhisperTranscriber::load(folder);
        ASSERT_FALSE(loaded.has_value());
        const QString told = describe(loaded.error());
        EXPECT_TRUE(told.startsWith(QStringLiteral("The model file %1 ").arg(QLatin1String(c.named))))
            << told.toStdString();
    }

    // The same folder as written, every number within bounds: it loads and hears silence
    // without fault.
    QTemporaryDir home;
    writeTinyWhisperModel(home.path());
    const auto loaded = WhisperTranscriber::load(home.path());
    ASSERT_TRUE(loaded.has_value()) << describe(loaded.error()).toStdString();
    const auto heard = (*loaded)->transcribe(std::vector<float>(16000, 0.0f), WhisperTranscriber::Options{});
    EXPECT_GT(heard.encoderPositions, 0);
}

}  // namespace
}  // namespace qm::whispermodelfiletests
