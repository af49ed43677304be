#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include "Core/Update/UpdateRelease.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace qm {

// The update service's two documents: the feed ("/api/releases/latest") and a release's
// catalog entry ("/api/releases/build-<n>"), plain GETs with no headers of ours, read up
// to 1,000,000 bytes and no further. It owns the network access the update code uses,
// with its own TLS configuration (a test's authority goes there, never into the global
// one). Main thread.
class UpdateFeedClient {
public:
    struct Settings {
        QUrl base;  // https; empty: nothing is asked
        QList<QSslCertificate> extraAuthorities;
        std::chrono::milliseconds timeout = std::chrono::seconds(20);
    };

    enum class FeedOutcome { unreachable, unexpectedResponse, tooLarge, malformed, parsed };
    struct FeedResult {
        FeedOutcome outcome = FeedOutcome::unreachable;
        QString errorText;  // unreachable: the transport's description
        std::optional<UpdateRelease> release;
    };

    explicit UpdateFeedClient(Settings settings);
    ~UpdateFeedClient();
    UpdateFeedClient(const UpdateFeedClient&) = delete;
    UpdateFeedClient& operator=(const UpdateFeedClient&) = delete;

    bool hasAddress() const;
    QUrl feedURL() const;
    QUrl catalogURL(qint64 build) const;

    QCoro::Task<FeedResult> fetchFeed();
    // Whether the catalog entry of the release's build equals it in all five fields.
    QCoro::Task<bool> durableReleaseMatches(UpdateRelease release);

    QNetworkAccessManager& network();
    QSslConfiguration sslConfiguration() const;

private:
    struct Reading;

    // One document under the reading rules; the outcome names the first rule it broke.
    QCoro::Task<FeedResult> fetch(QUrl url);
    // The response head: a status other than 200, or an announced length past the cap,
    // cuts the reply off before its body.
    static void judgeHead(QNetworkReply& reply, Reading& reading);
    // Takes what has arrived, stopping once more than the cap has.
    static void take(QNetworkReply& reply, Reading& reading);
    static FeedResult outcome(const QNetworkReply& reply, const Reading& reading);

    Settings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

}  // namespace qm
