#pragma once

#include <functional>

#include <QJsonObject>
#include <QString>

namespace qm::test {

// A Whisper model folder as small as the network allows (width 4, one layer each side, eight
// tokens, four mel bands), whole and loadable; each file's JSON passes through `edit` first,
// by its name ("config.json", "preprocessor_config.json", "tokenizer.json", and the weights'
// header as "model.safetensors"), so a test can make one number hostile.
using ModelFileEdit = std::function<void(const QString& file, QJsonObject& json)>;
void writeTinyWhisperModel(const QString& folder, const ModelFileEdit& edit = {});

}  // namespace qm::test
