#include "Voice/Speech/SpeechModelStore.h"

#include <QDir>
#include <QFileInfo>

namespace qm {

SpeechModelStore::SpeechModelStore(Settings settings, QObject* parent) : QObject(parent), m_fetch(std::move(settings)) {
    m_fetch.restart(readyFolder().has_value());
    connect(&m_fetch, &ModelFetch::changed, this, &SpeechModelStore::changed);
    connect(&m_fetch, &ModelFetch::fetched, this, &SpeechModelStore::becameReady);
}

SpeechModelStore::~SpeechModelStore() = default;

QString SpeechModelStore::repositoryFor(const QString& size) {
    return QStringLiteral("openai/whisper-") + (sizes().contains(size) ? size : defaultSize());
}

const QStringList& SpeechModelStore::modelFiles() {
    static const QStringList files{"config.json", "preprocessor_config.json", "tokenizer.json",   "vocab.json",
                                   "merges.txt",  "added_tokens.json",        "model.safetensors"};
    return files;
}

bool SpeechModelStore::holdsModel(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QDir dir(folder);
    const auto has = [&](const char* name) { return QFileInfo(dir.filePath(QLatin1String(name))).isFile(); };
    // A folder a user exported holds one tokenizer form or the other.
    return has("config.json") && has("preprocessor_config.json") && has("model.safetensors") &&
           (has("tokenizer.json") || (has("vocab.json") && has("merges.txt")));
}

void SpeechModelStore::choose(const QString& size, const QString& folder) {
    const QString chosenSize = sizes().contains(size) ? size : defaultSize();
    if (chosenSize == m_size && folder == m_folder) return;
    m_size = chosenSize;
    m_folder = folder;
    m_fetch.restart(readyFolder().has_value());
}

std::optional<QString> SpeechModelStore::readyFolder() const {
    if (!m_folder.isEmpty()) {
        if (holdsModel(m_folder)) return m_folder;
        return std::nullopt;
    }
    return m_fetch.cached(repositoryFor(m_size), modelFiles());
}

void SpeechModelStore::ensure() {
    if (!m_folder.isEmpty()) return;
    m_fetch.ensure(repositoryFor(m_size), modelFiles());
}

QString SpeechModelStore::progressText() const {
    if (state() != State::downloading) return {};
    return QStringLiteral("Downloading the speech model\u2026 %1 %").arg(m_fetch.percent());
}

QString SpeechModelStore::statusText() const {
    const QString name = QStringLiteral("Whisper ") + m_size;
    if (!m_folder.isEmpty())
        return holdsModel(m_folder)
                   ? QStringLiteral("Using the speech model in %1.").arg(m_folder)
                   : QStringLiteral("%1 holds no Whisper model: the basic recogniser hears you.").arg(m_folder);
    switch (state()) {
    case State::ready: return QStringLiteral("%1 is on this computer: it hears what you say.").arg(name);
    case State::downloading: return progressText();
    case State::failed:
        return QStringLiteral(
                   "The speech model could not be downloaded (%1). The basic recogniser hears you until it "
                   "can; voice tries again when it next starts.")
            .arg(problem());
    case State::absent: break;
    }
    return QStringLiteral("%1 downloads when you first use voice; until then the basic recogniser hears you.")
        .arg(name);
}

}  // namespace qm
