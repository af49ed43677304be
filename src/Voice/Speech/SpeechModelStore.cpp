#include "Voice/Speech/SpeechModelStore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace qm {

SpeechModelStore::SpeechModelStore(Settings settings, QObject* parent) : QObject(parent), m_fetch(std::move(settings)) {
    m_fetch.restart(readyFolder().has_value() && !missingRepository());
    connect(&m_fetch, &ModelFetch::changed, this, &SpeechModelStore::changed);
    connect(&m_fetch, &ModelFetch::fetched, this, [this] {
        Q_EMIT becameReady();
        // The first model serves now; the second comes after it.
        if (missingRepository()) ensure();
    });
}

SpeechModelStore::~SpeechModelStore() = default;

QString SpeechModelStore::repositoryFor(const QString& size, const QString& language) {
    return repositoriesFor(size, language).front();
}

QStringList SpeechModelStore::repositoriesFor(const QString& size, const QString& language) {
    const QString chosen = sizes().contains(size) ? size : defaultSize();
    // English is heard by base's English-only form, alone or first: on the spoken corpus it heard
    // 860 of 1,008 commands against 852, those worded otherwise 260 of 288 against 243 (with
    // small where in doubt 900 against 902, and 267 against 256). Small's English-only form
    // heard as many as small, with four wrong authorisations against none: small stays
    // multilingual.
    const bool english = language == QLatin1String("en");
    QStringList repositories;
    for (const QString& part : chosen.split(QLatin1Char('+')))
        repositories.append(QStringLiteral("openai/whisper-") + part +
                            (english && part == QLatin1String("base") ? QStringLiteral(".en") : QString()));
    return repositories;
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

void SpeechModelStore::choose(const QString& size, const QString& folder, const QString& language) {
    const QString chosenSize = sizes().contains(size) ? size : defaultSize();
    if (chosenSize == m_size && folder == m_folder && language == m_language) return;
    m_size = chosenSize;
    m_folder = folder;
    m_language = language;
    m_fetch.restart(readyFolder().has_value() && !missingRepository());
}

std::optional<QString> SpeechModelStore::missingRepository() const {
    if (!m_folder.isEmpty()) return std::nullopt;
    for (const QString& repository : repositoriesFor(m_size, m_language))
        if (!m_fetch.cached(repository, modelFiles())) return repository;
    return std::nullopt;
}

std::optional<QString> SpeechModelStore::doubtFolder() const {
    const QStringList repositories = repositoriesFor(m_size, m_language);
    if (!m_folder.isEmpty() || repositories.size() < 2) return std::nullopt;
    return m_fetch.cached(repositories.at(1), modelFiles());
}

std::optional<QString> SpeechModelStore::readyFolder() const {
    if (!m_folder.isEmpty()) {
        if (holdsModel(m_folder)) return m_folder;
        return std::nullopt;
    }
    return m_fetch.cached(repositoryFor(m_size, m_language), modelFiles());
}

void SpeechModelStore::ensure() {
    if (const std::optional<QString> missing = missingRepository()) m_fetch.ensure(*missing, modelFiles());
}

QString SpeechModelStore::progressText() const {
    if (state() != State::downloading) return {};
    return QStringLiteral("Downloading the speech model\u2026 %1 %").arg(m_fetch.percent());
}

std::function<void(const QString&, const QString&)> SpeechModelStore::loadReporter() {
    return [store = QPointer<SpeechModelStore>(this)](const QString& folder, const QString& problem) {
        QMetaObject::invokeMethod(
            store.data(),
            [store, folder, problem] {
                if (store) store->noteLoad(folder, problem);
            },
            Qt::QueuedConnection);
    };
}

void SpeechModelStore::noteLoad(const QString& folder, const QString& problem) {
    if (m_unusable.value(folder) == problem) return;
    if (problem.isEmpty())
        m_unusable.remove(folder);
    else
        m_unusable.insert(folder, problem);
    Q_EMIT changed();
}

QString SpeechModelStore::unusable(const std::optional<QString>& folder) const {
    return folder ? m_unusable.value(*folder) : QString();
}

QString SpeechModelStore::statusText() const {
    const QStringList parts = m_size.split(QLatin1Char('+'));
    const QString name = parts.size() > 1
                             ? QStringLiteral("Whisper %1 (%2 where in doubt)").arg(parts.at(0), parts.at(1))
                             : QStringLiteral("Whisper ") + m_size;
    // A model there that could not be loaded: what is wrong with it, and who hears instead.
    if (const QString problem = unusable(readyFolder()); !problem.isEmpty()) {
        const QString model = m_folder.isEmpty() ? QStringLiteral("Whisper ") + parts.at(0)
                                                 : QStringLiteral("The speech model in ") + m_folder;
        return QStringLiteral("%1 cannot be used: %2 The basic recogniser hears you.").arg(model, problem);
    }
    if (const QString problem = unusable(doubtFolder()); !problem.isEmpty())
        return QStringLiteral("Whisper %1 cannot be used: %2 Whisper %3 hears you alone.")
            .arg(parts.value(1), problem, parts.at(0));
    if (!m_folder.isEmpty())
        return holdsModel(m_folder)
                   ? QStringLiteral("Using the speech model in %1.").arg(m_folder)
                   : QStringLiteral("%1 holds no Whisper model: the basic recogniser hears you.").arg(m_folder);
    // Who hears until the rest comes: the first of two models serves alone once it is there.
    const QString standIn =
        readyFolder() ? QStringLiteral("Whisper ") + parts.at(0) : QStringLiteral("the basic recogniser");
    if (state() == State::downloading) return progressText();
    // The cache is what holds the model, whoever filled it and whenever.
    if (!missingRepository()) return QStringLiteral("%1 is on this computer: it hears what you say.").arg(name);
    if (state() == State::failed)
        return QStringLiteral(
                   "The speech model could not be downloaded (%1). %2 hears you until it can; Download tries "
                   "again, and so does voice when it next starts.")
            .arg(problem(), standIn.front().toUpper() + standIn.mid(1));
    if (readyFolder())
        return QStringLiteral(
                   "Whisper %1 is on this computer and hears you; Whisper %2, which hears again what it doubts, is "
                   "not yet. Download it here, or it downloads when you next use voice.")
            .arg(parts.at(0), parts.value(1));
    return QStringLiteral(
               "%1 is not on this computer yet; until it is, %2 hears you. Download it here, or it downloads when "
               "you first use voice.")
        .arg(name, standIn);
}

}  // namespace qm
