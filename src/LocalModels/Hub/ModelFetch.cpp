#include "LocalModels/Hub/ModelFetch.h"

#include <cmath>

#include "Foundation/Runtime/Logging.h"
#include "LocalModels/Hub/HubCache.h"
#include "LocalModels/Hub/HubDownload.h"

QM_LOGGING_CATEGORY(lcModelFetch, "models.fetch")

namespace qm {

ModelFetch::ModelFetch(Settings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings)) {
    if (m_settings.cacheRoot.isEmpty()) m_settings.cacheRoot = HubCache::defaultRoot();
    if (m_settings.endpoint.isEmpty()) m_settings.endpoint = HubCache::endpoint();
}

ModelFetch::~ModelFetch() {
    // A fetch the stop resumes at once must not report into a store that is going.
    ++m_generation;
    m_stop.request_stop();
}

std::optional<QString> ModelFetch::cached(const QString& repository, const QStringList& files) const {
    return HubCache::completeSnapshot(m_settings.cacheRoot, repository, QStringLiteral("main"), files);
}

void ModelFetch::ensure(const QString& repository, const QStringList& files) {
    if (m_state == State::downloading) return;
    if (cached(repository, files)) {
        setState(State::ready);
        return;
    }
    m_fraction = 0;
    m_problem.clear();
    setState(State::downloading);
    run(this, repository, files, m_generation);
}

void ModelFetch::restart(bool present) {
    m_stop.request_stop();
    m_stop = std::stop_source();
    ++m_generation;
    m_fraction = 0;
    m_problem.clear();
    setState(present ? State::ready : State::absent);
}

int ModelFetch::percent() const { return static_cast<int>(std::floor(m_fraction * 100)); }

QCoro::Task<> ModelFetch::run(ModelFetch* self, QString repository, QStringList files, std::uint64_t generation) {
    const std::weak_ptr<const bool> alive = self->m_alive;
    HubDownload::Settings settings;
    settings.network = self->m_settings.network;
    settings.cacheRoot = self->m_settings.cacheRoot;
    settings.endpoint = self->m_settings.endpoint;
    settings.repository = repository;
    settings.files = std::move(files);
    settings.stop = self->m_stop.get_token();
    qCInfo(lcModelFetch, "model fetch started repository=%s", qUtf8Printable(repository));
    std::function<void(double)> progress = [self, alive, generation](double fraction) {
        if (alive.expired() || self->m_generation != generation) return;
        // Whole percents: the pill and the settings redraw once per step, not per packet.
        const int before = self->percent();
        self->m_fraction = fraction;
        if (self->percent() != before) Q_EMIT self->changed();
    };
    QCoro::Task<std::expected<QString, HubError>> download =
        HubDownload::fetch(std::move(settings), std::move(progress));
    const std::expected<QString, HubError> result = co_await std::move(download);
    if (alive.expired() || self->m_generation != generation) co_return;
    if (result) {
        qCInfo(lcModelFetch, "model fetched repository=%s", qUtf8Printable(repository));
        self->m_fraction = 1;
        self->setState(State::ready);
        Q_EMIT self->fetched();
    } else {
        qCWarning(lcModelFetch, "model fetch failed repository=%s problem=%s", qUtf8Printable(repository),
                  qUtf8Printable(describe(result.error())));
        self->m_problem = describe(result.error());
        self->setState(State::failed);
    }
}

void ModelFetch::setState(State state) {
    m_state = state;
    Q_EMIT changed();
}

}  // namespace qm
