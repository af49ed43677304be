#include "Voice/Speech/SpeechModelStore.h"

#include <cmath>

#include <QDir>
#include <QFileInfo>

#include "LocalModels/Hub/HubCache.h"
#include "LocalModels/Hub/HubDownload.h"
#include "Voice/Speech/SpeechLog.h"

namespace qm {

SpeechModelStore::SpeechModelStore(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {
    if (m_settings.cacheRoot.isEmpty()) m_settings.cacheRoot = HubCache::defaultRoot();
    if (m_settings.endpoint.isEmpty()) m_settings.endpoint = HubCache::endpoint();
    if (readyFolder()) m_state = State::ready;
}

SpeechModelStore::~SpeechModelStore() { m_stop.request_stop(); }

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
    // A fetch of the model chosen before ends; its bytes stay in the cache for another time.
    m_stop.request_stop();
    m_stop = std::stop_source();
    ++m_generation;
    m_fraction = 0;
    m_problem.clear();
    setState(readyFolder() ? State::ready : State::absent);
}

std::optional<QString> SpeechModelStore::readyFolder() const {
    if (!m_folder.isEmpty()) {
        if (holdsModel(m_folder)) return m_folder;
        return std::nullopt;
    }
    return HubCache::completeSnapshot(m_settings.cacheRoot, repositoryFor(m_size), QStringLiteral("main"),
                                      modelFiles());
}

void SpeechModelStore::ensure() {
    if (m_state == State::downloading || !m_folder.isEmpty()) return;
    if (readyFolder()) {
        setState(State::ready);
        return;
    }
    m_fraction = 0;
    m_problem.clear();
    setState(State::downloading);
    fetch(this, m_generation);
}

QCoro::Task<> SpeechModelStore::fetch(SpeechModelStore* store, std::uint64_t generation) {
    // The store may go while the fetch waits: its token says whether it is still there.
    const std::weak_ptr<const bool> alive = store->m_alive;
    HubDownload::Settings settings;
    settings.network = store->m_settings.network;
    settings.cacheRoot = store->m_settings.cacheRoot;
    settings.endpoint = store->m_settings.endpoint;
    settings.repository = repositoryFor(store->m_size);
    settings.files = modelFiles();
    settings.stop = store->m_stop.get_token();
    qCInfo(lcSpeech, "speech model fetch started repository=%s", qUtf8Printable(settings.repository));
    std::function<void(double)> progress = [store, alive, generation](double fraction) {
        if (alive.expired() || store->m_generation != generation) return;
        // Whole percents: the pill and the settings redraw once per step, not per packet.
        const bool step = std::floor(fraction * 100) != std::floor(store->m_fraction * 100);
        store->m_fraction = fraction;
        if (step) Q_EMIT store->changed();
    };
    QCoro::Task<std::expected<QString, HubError>> download =
        HubDownload::fetch(std::move(settings), std::move(progress));
    const std::expected<QString, HubError> fetched = co_await std::move(download);
    if (alive.expired() || store->m_generation != generation) co_return;
    SpeechModelStore* self = store;
    if (fetched) {
        qCInfo(lcSpeech, "speech model fetched");
        self->m_fraction = 1;
        self->setState(State::ready);
        Q_EMIT self->becameReady();
    } else {
        qCWarning(lcSpeech, "speech model fetch failed problem=%s", qUtf8Printable(describe(fetched.error())));
        self->m_problem = describe(fetched.error());
        self->setState(State::failed);
    }
}

void SpeechModelStore::setState(State state) {
    m_state = state;
    Q_EMIT changed();
}

QString SpeechModelStore::progressText() const {
    if (m_state != State::downloading) return {};
    return QStringLiteral("Downloading the speech model\u2026 %1 %")
        .arg(static_cast<int>(std::floor(m_fraction * 100)));
}

QString SpeechModelStore::statusText() const {
    const QString name = QStringLiteral("Whisper ") + m_size;
    if (!m_folder.isEmpty())
        return holdsModel(m_folder)
                   ? QStringLiteral("Using the speech model in %1.").arg(m_folder)
                   : QStringLiteral("%1 holds no Whisper model: the basic recogniser hears you.").arg(m_folder);
    switch (m_state) {
    case State::ready: return QStringLiteral("%1 is on this computer: it hears what you say.").arg(name);
    case State::downloading: return progressText();
    case State::failed:
        return QStringLiteral(
                   "The speech model could not be downloaded (%1). The basic recogniser hears you until it "
                   "can; voice tries again when it next starts.")
            .arg(m_problem);
    case State::absent: break;
    }
    return QStringLiteral("%1 downloads when you first use voice; until then the basic recogniser hears you.")
        .arg(name);
}

}  // namespace qm
