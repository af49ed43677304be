#pragma once

#include <chrono>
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
#include "Core/Update/UpdatePublication.h"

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
    QCoro::Task<void> checkIfStale();

    Services m_services;
    UpdatePublication m_publication;
    std::unique_ptr<UpdateFeedClient> m_feed;
    quint64 m_pollGeneration = 0;
};

}  // namespace qm
