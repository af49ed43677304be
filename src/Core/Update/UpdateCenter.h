#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/InstallLocations.h"
#include "Core/Update/ReleaseTrust.h"
#include "Core/Update/UpdateError.h"
#include "Core/Update/UpdatePublication.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class Clock;
class UpdateFeedClient;

// The application's one self-update service: a check every two hours and on activation
// or waking when the last is 30 minutes old, and on the user's request one install run
// (catalog re-check, download, extraction and verification, staging, exchange, helper,
// hand-over). It reports only through its publication. Main thread.
class UpdateCenter final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds pollInterval{7200};
    static constexpr std::chrono::seconds staleAfter{1800};

    // Silent checks (polling, staleness) never show a failure; the user's do.
    enum class CheckMode { silent, visible };

    struct Services {
        Clock& clock;
        ReleaseConfiguration configuration;
        QList<QSslCertificate> extraAuthorities;  // a harness run's test authority
        BundleInfo running;
        InstallLocations locations;
        // Closes the settings, shuts the services down and ends the process 0.3 s later.
        std::function<void()> handOver;
        qint64 processId = 0;
        QString zsh = QStringLiteral("/bin/zsh");
    };

    explicit UpdateCenter(Services services, QObject* parent = nullptr);
    ~UpdateCenter() override;

    UpdatePublication& publication() { return m_publication; }
    QString currentVersion() const { return m_services.running.version; }
    qint64 currentBuild() const { return m_services.running.build; }

    void startPolling();
    QCoro::Task<void> check(CheckMode mode);
    QCoro::Task<void> downloadAndInstall();
    // The application became active, or the computer woke: a silent check when stale.
    void applicationBecameActive();
    void systemWoke();

private:
    class InstallScratch;
    // What one check found: the sentence a visible check shows (empty: none) and what
    // becomes of the available release.
    struct CheckVerdict {
        enum class Available { keep, clear, set };
        QString failure;
        Available available = Available::keep;
        std::optional<UpdateRelease> release;
    };

    QCoro::Task<void> checkIfStale();
    // One check, then the next one pollInterval later on the center's own timer, so the
    // loop ends with the center and never waits in a sleep that outlives it.
    QCoro::Task<void> pollOnce(quint64 generation);
    // Feed, catalog cross-check, newer test, in that order.
    QCoro::Task<CheckVerdict> judgeFeed();
    void finishCheck(CheckMode mode, const CheckVerdict& verdict);
    // The install run after its phase went to downloading; `scratch` learns each file made.
    QCoro::Task<std::expected<void, UpdateError>> runInstall(UpdateRelease release, InstallScratch& scratch);
    void showDownloadProgress(double fraction);
    static QCoro::Task<bool> releaseStillMatches(QPointer<UpdateCenter> center, UpdateRelease release);

    Services m_services;
    UpdatePublication m_publication;
    std::unique_ptr<UpdateFeedClient> m_feed;
    quint64 m_pollGeneration = 0;
    ScopedTimer m_pollTimer;
    // From the start of an install run to its end: no second run, and a check that ends
    // meanwhile leaves the run's phase alone.
    bool m_installRunning = false;
};

}  // namespace qm
