#include "Core/Update/UpdateCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Core/Update/UpdateArchiveDownloader.h"
#include "Core/Update/UpdateArchiveExtraction.h"
#include "Core/Update/UpdateFeedClient.h"
#include "Core/Update/UpdateInstaller.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcUpdateCenter, "update")

namespace qm {

namespace {

const QString kUnreachablePrefix = QStringLiteral("Couldn't reach the update feed: ");
const QString kNotChecked = QStringLiteral("Not checked: this build has no update address.");
const QString kUnexpectedResponse = QStringLiteral("The update feed returned an unexpected response.");
const QString kTooLarge = QStringLiteral("The update feed was unexpectedly large.");
const QString kMalformed = QStringLiteral("The update feed looks empty or malformed.");
const QString kCatalogMismatch = QStringLiteral("The update feed and release catalog do not match.");
const QString kNoLongerVerified = QStringLiteral("This Quillmere release is no longer verified by the update service.");

const char* modeName(UpdateCenter::CheckMode mode) {
    return mode == UpdateCenter::CheckMode::silent ? "silent" : "visible";
}

}  // namespace

// What one install run made in the temporary folder: its archive and the scratch folder
// holding the verified bundle. Whatever the outcome, both go when the run ends.
class UpdateCenter::InstallScratch {
public:
    explicit InstallScratch(QString temporaryDirectory) : m_temporaryDirectory(QDir::cleanPath(temporaryDirectory)) {}
    InstallScratch(const InstallScratch&) = delete;
    InstallScratch& operator=(const InstallScratch&) = delete;
    ~InstallScratch() { removeAll(); }

    void rememberArchive(const QString& archive) { m_archive = archive; }
    // Only the scratch folder the extraction made for it: a bundle anywhere else leaves
    // its parent alone.
    void rememberBundle(const QString& bundle) {
        const QFileInfo folder(QFileInfo(bundle).absolutePath());
        if (QDir::cleanPath(folder.absolutePath()) != m_temporaryDirectory) return;
        if (!folder.fileName().startsWith(UpdateArchiveExtraction::scratchPrefix) || folder.isSymLink()) return;
        m_scratchFolder = folder.absoluteFilePath();
    }

    // Failures to delete are ignored: nothing else depends on them.
    void removeAll() {
        if (!m_archive.isEmpty()) QFile::remove(m_archive);
        if (!m_scratchFolder.isEmpty()) QDir(m_scratchFolder).removeRecursively();
        m_archive.clear();
        m_scratchFolder.clear();
    }

private:
    QString m_temporaryDirectory;
    QString m_archive;
    QString m_scratchFolder;
};

UpdateCenter::UpdateCenter(Services services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_feed(std::make_unique<UpdateFeedClient>(
          UpdateFeedClient::Settings{m_services.configuration.updateBase, m_services.extraAuthorities})),
      m_pollTimer(m_services.clock) {}

UpdateCenter::~UpdateCenter() = default;

void UpdateCenter::startPolling() {
    m_pollTimer.cancel();
    pollOnce(++m_pollGeneration);
}

QCoro::Task<void> UpdateCenter::pollOnce(quint64 generation) {
    const QPointer<UpdateCenter> self(this);
    auto checking = check(CheckMode::silent);
    co_await checking;
    // A newer loop, or the center's end, ends this one.
    if (!self || self->m_pollGeneration != generation) co_return;
    self->m_pollTimer.start(pollInterval, [self, generation] {
        if (self) self->pollOnce(generation);
    });
}

void UpdateCenter::applicationBecameActive() { checkIfStale(); }

void UpdateCenter::systemWoke() { checkIfStale(); }

QCoro::Task<void> UpdateCenter::checkIfStale() {
    const std::optional<QDateTime>& last = m_publication.lastChecked();
    // A last check in the future counts as fresh.
    if (last && last->msecsTo(m_services.clock.now()) < std::chrono::milliseconds(staleAfter).count()) co_return;
    auto checking = check(CheckMode::silent);
    co_await checking;
}

QCoro::Task<void> UpdateCenter::check(CheckMode mode) {
    if (m_publication.phase().isBusy()) co_return;
    const QPointer<UpdateCenter> self(this);
    m_publication.setPhase(UpdatePhase::checking());
    auto judging = judgeFeed();
    const CheckVerdict verdict = co_await judging;
    if (!self) co_return;
    finishCheck(mode, verdict);
}

QCoro::Task<UpdateCenter::CheckVerdict> UpdateCenter::judgeFeed() {
    using Available = CheckVerdict::Available;
    // A developer build asks nobody.
    if (!m_feed->hasAddress()) co_return CheckVerdict{kNotChecked, Available::keep, {}};
    const QPointer<UpdateCenter> self(this);
    auto fetching = m_feed->fetchFeed();
    UpdateFeedClient::FeedResult feed = co_await fetching;
    if (!self) co_return CheckVerdict{};
    switch (feed.outcome) {
    case UpdateFeedClient::FeedOutcome::unreachable:
        co_return CheckVerdict{kUnreachablePrefix + feed.errorText, Available::keep, {}};
    case UpdateFeedClient::FeedOutcome::unexpectedResponse:
        co_return CheckVerdict{kUnexpectedResponse, Available::keep, {}};
    case UpdateFeedClient::FeedOutcome::tooLarge: co_return CheckVerdict{kTooLarge, Available::keep, {}};
    case UpdateFeedClient::FeedOutcome::malformed: co_return CheckVerdict{kMalformed, Available::keep, {}};
    case UpdateFeedClient::FeedOutcome::parsed: break;
    }
    if (!feed.release) co_return CheckVerdict{kMalformed, Available::keep, {}};
    const UpdateRelease release = *feed.release;
    // The catalog is asked for every release that parses, newer or not.
    auto matching = self->m_feed->durableReleaseMatches(release);
    const bool matches = co_await matching;
    if (!self) co_return CheckVerdict{};
    if (!matches) co_return CheckVerdict{kCatalogMismatch, Available::clear, {}};
    if (!isNewerRelease(release, self->currentBuild())) co_return CheckVerdict{{}, Available::clear, {}};
    co_return CheckVerdict{{}, Available::set, release};
}

void UpdateCenter::finishCheck(CheckMode mode, const CheckVerdict& verdict) {
    switch (verdict.available) {
    case CheckVerdict::Available::keep: break;
    case CheckVerdict::Available::clear: m_publication.setAvailable(std::nullopt); break;
    case CheckVerdict::Available::set: m_publication.setAvailable(verdict.release); break;
    }
    // An install run that started meanwhile owns the phase; a check must not hide its
    // progress or open the way to a second run.
    if (!m_installRunning) {
        if (mode == CheckMode::visible && !verdict.failure.isEmpty())
            m_publication.setPhase(UpdatePhase::failed(verdict.failure));
        else
            m_publication.setPhase(UpdatePhase::idle());
    }
    // Stale checks count from this attempt; only an answered one says the build is up to date.
    m_publication.setLastChecked(m_services.clock.now(), verdict.failure.isEmpty());
    const std::optional<UpdateRelease>& available = m_publication.available();
    qCInfo(lcUpdateCenter, "event=check_finished mode=%s failed=%d available_build=%lld", modeName(mode),
           int(!verdict.failure.isEmpty()), available ? static_cast<long long>(available->build) : 0LL);
}

QCoro::Task<void> UpdateCenter::downloadAndInstall() {
    const std::optional<UpdateRelease> release = m_publication.available();
    if (!release || m_installRunning || m_publication.phase().isBusy()) co_return;
    m_installRunning = true;
    m_publication.setPhase(UpdatePhase::downloading(0));
    qCInfo(lcUpdateCenter, "event=install_started build=%lld", static_cast<long long>(release->build));
    const QPointer<UpdateCenter> self(this);
    InstallScratch scratch(m_services.locations.temporaryDirectory);
    auto running = runInstall(*release, scratch);
    const std::expected<void, UpdateError> outcome = co_await running;
    if (self) {
        m_installRunning = false;
        if (!outcome) {
            m_publication.setPhase(UpdatePhase::failed(outcome.error().message));
            qCInfo(lcUpdateCenter, "event=install_failed build=%lld", static_cast<long long>(release->build));
        }
    }
    scratch.removeAll();
}

QCoro::Task<std::expected<void, UpdateError>> UpdateCenter::runInstall(UpdateRelease release, InstallScratch& scratch) {
    const QPointer<UpdateCenter> self(this);
    // Nobody is left to show a message to.
    const auto gone = [] { return std::unexpected(UpdateError{}); };
    auto matching = m_feed->durableReleaseMatches(release);
    const bool matches = co_await matching;
    if (!self) co_return gone();
    if (!matches) co_return std::unexpected(UpdateError{kNoLongerVerified});

    UpdateArchiveDownloader::Settings download{.network = &m_feed->network(),
                                               .ssl = m_feed->sslConfiguration(),
                                               .temporaryDirectory = m_services.locations.temporaryDirectory};
    auto downloading = UpdateArchiveDownloader::download(std::move(download), release, [self](double fraction) {
        if (self) self->showDownloadProgress(fraction);
    });
    const std::expected<QString, UpdateError> archive = co_await downloading;
    if (archive) scratch.rememberArchive(*archive);
    if (!self) co_return gone();
    if (!archive) co_return std::unexpected(archive.error());
    m_publication.setPhase(UpdatePhase::downloading(1));
    m_publication.setPhase(UpdatePhase::installing());

    UpdateArchiveExtraction::Request request{.archive = *archive,
                                             .release = release,
                                             .currentBuild = currentBuild(),
                                             .trust = m_services.configuration.trust,
                                             .temporaryDirectory = m_services.locations.temporaryDirectory,
                                             .expectedIdentifier = BundleInfo::productionIdentifier};
    auto extracting = UpdateArchiveExtraction::extractAndVerify(std::move(request));
    const std::expected<QString, UpdateError> bundle = co_await extracting;
    if (bundle) scratch.rememberBundle(*bundle);
    if (!self) co_return gone();
    if (!bundle) co_return std::unexpected(bundle.error());

    // Outside a bundle the installer refuses at its first step, with the move text.
    UpdateInstaller::Services installer{
        .locations = m_services.locations,
        .installedBundle = m_services.running.bundlePath.value_or(QString()),
        .trust = m_services.configuration.trust,
        .releaseStillMatches = [self](UpdateRelease entry) { return releaseStillMatches(self, std::move(entry)); },
        .handOver = m_services.handOver,
        .processId = m_services.processId,
        .zsh = m_services.zsh};
    auto installing = UpdateInstaller::stageSwapAndRelaunch(std::move(installer), *bundle, release);
    const std::expected<void, UpdateError> installed = co_await installing;
    if (!installed) co_return std::unexpected(installed.error());
    qCInfo(lcUpdateCenter, "event=install_handed_over build=%lld", static_cast<long long>(release.build));
    co_return std::expected<void, UpdateError>{};
}

void UpdateCenter::showDownloadProgress(double fraction) {
    // Fractions may arrive out of order; the shown one only rises, and only while downloading.
    const UpdatePhase& phase = m_publication.phase();
    if (phase.kind != UpdatePhase::Kind::downloading || !(fraction > phase.progress)) return;
    m_publication.setPhase(UpdatePhase::downloading(fraction));
}

QCoro::Task<bool> UpdateCenter::releaseStillMatches(QPointer<UpdateCenter> center, UpdateRelease release) {
    if (!center) co_return false;
    auto matching = center->m_feed->durableReleaseMatches(std::move(release));
    co_return co_await matching;
}

}  // namespace qm
