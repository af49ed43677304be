#include "Cognition/OnDevice/LanguageModelStore.h"

#include <cmath>

#include <QDir>
#include <QFileInfo>

#include "Foundation/Runtime/Logging.h"
#include "LocalModels/Hub/HubCache.h"
#include "LocalModels/Hub/HubDownload.h"

QM_LOGGING_CATEGORY(lcLanguageModelStore, "cognition.ondevice.store")

namespace qm {

LanguageModelStore::LanguageModelStore(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {
    if (m_settings.cacheRoot.isEmpty()) m_settings.cacheRoot = HubCache::defaultRoot();
    if (m_settings.endpoint.isEmpty()) m_settings.endpoint = HubCache::endpoint();
    if (readyFolder()) m_state = State::ready;
}

LanguageModelStore::~LanguageModelStore() { m_stop.request_stop(); }

const QStringList& LanguageModelStore::modelFiles() {
    static const QStringList files{"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors"};
    return files;
}

bool LanguageModelStore::holdsModel(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QDir dir(folder);
    for (const QString& file : modelFiles())
        if (!QFileInfo(dir.filePath(file)).isFile()) return false;
    return true;
}

void LanguageModelStore::chooseFolder(const QString& folder) {
    if (folder == m_folder) return;
    m_folder = folder;
    m_stop.request_stop();
    m_stop = std::stop_source();
    ++m_generation;
    m_fraction = 0;
    setState(readyFolder() ? State::ready : State::absent);
}

std::optional<QString> LanguageModelStore::readyFolder() const {
    if (!m_folder.isEmpty()) return holdsModel(m_folder) ? std::optional(m_folder) : std::nullopt;
    return HubCache::completeSnapshot(m_settings.cacheRoot, m_settings.repository, QStringLiteral("main"),
                                      modelFiles());
}

void LanguageModelStore::ensure() {
    if (m_state == State::downloading || !m_folder.isEmpty()) return;
    if (readyFolder()) {
        setState(State::ready);
        return;
    }
    m_fraction = 0;
    setState(State::downloading);
    fetch(this, m_generation);
}

QCoro::Task<> LanguageModelStore::fetch(LanguageModelStore* store, std::uint64_t generation) {
    const std::weak_ptr<const bool> alive = store->m_alive;
    HubDownload::Settings settings;
    settings.network = store->m_settings.network;
    settings.cacheRoot = store->m_settings.cacheRoot;
    settings.endpoint = store->m_settings.endpoint;
    settings.repository = store->m_settings.repository;
    settings.files = modelFiles();
    settings.stop = store->m_stop.get_token();
    qCInfo(lcLanguageModelStore, "language model fetch started repository=%s", qUtf8Printable(settings.repository));
    std::function<void(double)> progress = [store, alive, generation](double fraction) {
        if (alive.expired() || store->m_generation != generation) return;
        const bool step = std::floor(fraction * 100) != std::floor(store->m_fraction * 100);
        store->m_fraction = fraction;
        if (step) Q_EMIT store->changed();
    };
    QCoro::Task<std::expected<QString, HubError>> download =
        HubDownload::fetch(std::move(settings), std::move(progress));
    const std::expected<QString, HubError> fetched = co_await std::move(download);
    if (alive.expired() || store->m_generation != generation) co_return;
    if (fetched) {
        qCInfo(lcLanguageModelStore, "language model fetched");
        store->m_fraction = 1;
        store->setState(State::ready);
    } else {
        qCWarning(lcLanguageModelStore, "language model fetch failed problem=%s",
                  qUtf8Printable(describe(fetched.error())));
        store->setState(State::failed);
    }
}

void LanguageModelStore::setState(State state) {
    m_state = state;
    Q_EMIT changed();
}

QString LanguageModelStore::progressText() const {
    if (m_state != State::downloading) return {};
    return QStringLiteral("Downloading the on-device language model\u2026 %1 %")
        .arg(static_cast<int>(std::floor(m_fraction * 100)));
}

}  // namespace qm
