#include "Cognition/OnDevice/LanguageModelStore.h"

#include <QDir>
#include <QFileInfo>

#include "LocalModels/Llama/LlamaConfig.h"
#include "LocalModels/T5/T5Config.h"

namespace qm {

LanguageModelStore::LanguageModelStore(Settings settings, QObject* parent)
    : QObject(parent),
      m_fetch({settings.network, settings.cacheRoot, settings.endpoint}),
      m_repository(std::move(settings.repository)) {
    m_fetch.restart(readyFolder().has_value());
    connect(&m_fetch, &ModelFetch::changed, this, &LanguageModelStore::changed);
    connect(&m_fetch, &ModelFetch::fetched, this, [this] {
        m_unusableFolder.clear();
        Q_EMIT becameReady();
    });
}

LanguageModelStore::~LanguageModelStore() = default;

const QStringList& LanguageModelStore::modelFiles() {
    static const QStringList files{"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors"};
    return files;
}

bool LanguageModelStore::holdsModel(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QDir dir(folder);
    for (const QString& file : modelFiles())
        if (!QFileInfo(dir.filePath(file)).isFile()) return false;
    // Other kinds of model have the same four files; only a network a runtime reads serves.
    return LlamaConfig::load(folder).has_value() || T5Config::load(folder).has_value();
}

QString LanguageModelStore::modelName() const { return m_repository.section(QLatin1Char('/'), -1); }

void LanguageModelStore::chooseFolder(const QString& folder) {
    if (folder == m_folder) return;
    m_folder = folder;
    m_unusableFolder.clear();
    m_fetch.restart(readyFolder().has_value());
}

std::optional<QString> LanguageModelStore::readyFolder() const {
    const std::optional<QString> ready = !m_folder.isEmpty()
                                             ? (holdsModel(m_folder) ? std::optional(m_folder) : std::nullopt)
                                             : m_fetch.cached(m_repository, modelFiles());
    if (ready && !m_unusableFolder.isEmpty() && *ready == m_unusableFolder) return std::nullopt;
    return ready;
}

void LanguageModelStore::markUnusable(const QString& folder, const QString& problem) {
    m_unusableFolder = folder;
    m_unusableProblem = problem;
    Q_EMIT changed();
}

void LanguageModelStore::ensure() {
    if (!m_folder.isEmpty()) return;
    m_fetch.ensure(m_repository, modelFiles());
}

bool LanguageModelStore::canDownload() const {
    return m_folder.isEmpty() && !readyFolder() && state() != State::downloading;
}

QString LanguageModelStore::progressText() const {
    if (state() != State::downloading) return {};
    return QStringLiteral("Downloading the on-device language model\u2026 %1 %").arg(m_fetch.percent());
}

QString LanguageModelStore::statusText() const {
    if (!m_unusableFolder.isEmpty())
        return QStringLiteral("The language model in %1 cannot be used: %2 Only the remote model answers.")
            .arg(m_unusableFolder, m_unusableProblem);
    if (!m_folder.isEmpty())
        return holdsModel(m_folder) ? QStringLiteral("Using the language model in %1.").arg(m_folder)
                                    : QStringLiteral(
                                          "%1 holds no language model this application can run: only the remote model "
                                          "answers.")
                                          .arg(m_folder);
    if (state() == State::downloading) return progressText();
    // The cache is what holds the model, whoever filled it and whenever.
    if (readyFolder())
        return QStringLiteral("%1 is on this computer: it answers when the remote model can't.").arg(modelName());
    if (state() == State::failed)
        return QStringLiteral(
                   "The on-device language model could not be downloaded (%1). Only the remote model answers until "
                   "it can; Download tries again, and so does the next question it is needed for.")
            .arg(problem());
    return QStringLiteral(
               "%1 is not on this computer yet; until it is, only the remote model answers. Download it here, or it "
               "downloads the first time a question is answered on this computer.")
        .arg(modelName());
}

}  // namespace qm
