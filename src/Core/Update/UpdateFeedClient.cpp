#include "Core/Update/UpdateFeedClient.h"

#include <QCoro/QCoroNetworkReply>
#include <QLatin1StringView>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "Core/Update/UpdateRequests.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcUpdateFeed, "update.feed")

constexpr qint64 kFeedReadBufferBytes = 256 * 1024;

QString feedNoAddressText() { return QStringLiteral("this build has no update address."); }

// The base's path without trailing slashes, then `path`.
QUrl feedUnderBase(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = base.path();
    while (basePath.endsWith(u'/')) basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

bool isFeedRedirectStatus(int status) { return status >= 300 && status < 400; }

}  // namespace

// What one document's reply has brought so far, and why it was cut off.
struct UpdateFeedClient::Reading {
    QByteArray body;
    qint64 received = 0;
    std::optional<FeedOutcome> refusal;
    bool abortRequested = false;
};

UpdateFeedClient::UpdateFeedClient(Settings settings)
    : m_settings(std::move(settings)), m_network(std::make_unique<QNetworkAccessManager>()) {
    UpdateRequests::configure(*m_network);
}

UpdateFeedClient::~UpdateFeedClient() = default;

// Only an https base is asked: nothing of the update service travels in clear.
bool UpdateFeedClient::hasAddress() const {
    return m_settings.base.isValid() && m_settings.base.scheme() == QLatin1StringView("https") &&
           !m_settings.base.host().isEmpty();
}

QUrl UpdateFeedClient::feedURL() const {
    if (!hasAddress()) return {};
    return feedUnderBase(m_settings.base, QStringLiteral("/api/releases/latest"));
}

QUrl UpdateFeedClient::catalogURL(qint64 build) const {
    if (!hasAddress()) return {};
    return feedUnderBase(m_settings.base, QStringLiteral("/api/releases/build-") + QString::number(build));
}

QCoro::Task<UpdateFeedClient::FeedResult> UpdateFeedClient::fetchFeed() {
    if (!hasAddress()) co_return FeedResult{FeedOutcome::unreachable, feedNoAddressText(), {}};
    QCoro::Task<FeedResult> fetching = fetch(feedURL());
    co_return co_await fetching;
}

QCoro::Task<bool> UpdateFeedClient::durableReleaseMatches(UpdateRelease release) {
    const QUrl url = catalogURL(release.build);
    if (!url.isValid() || url.isEmpty()) co_return false;
    QCoro::Task<FeedResult> fetching = fetch(url);
    const FeedResult entry = co_await fetching;
    const bool matches = entry.outcome == FeedOutcome::parsed && entry.release == release;
    qCInfo(lcUpdateFeed, "catalog build=%lld outcome=%d matches=%d", static_cast<long long>(release.build),
           static_cast<int>(entry.outcome), matches);
    co_return matches;
}

void UpdateFeedClient::judgeHead(QNetworkReply& reply, Reading& reading) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect Qt follows is not the answer; one it refuses ends the reply with its error.
    if (reading.refusal || !status.isValid() || isFeedRedirectStatus(status.toInt())) return;
    if (status.toInt() != 200) {
        reading.refusal = FeedOutcome::unexpectedResponse;
    } else if (const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
               length.isValid() && length.toLongLong() > UpdateReleaseDocument::maximumBytes) {
        reading.refusal = FeedOutcome::tooLarge;
    }
    // Qt fails a 4xx or 5xx itself, from an event still on its way; an abort now would race it.
    if (reading.refusal && status.toInt() < 400) {
        reading.abortRequested = true;
        UpdateRequests::abortSoon(&reply);
    }
}

void UpdateFeedClient::take(QNetworkReply& reply, Reading& reading) {
    const QByteArray chunk = reply.readAll();
    reading.received += chunk.size();
    if (reading.received > UpdateReleaseDocument::maximumBytes) {
        if (!reading.refusal) reading.refusal = FeedOutcome::tooLarge;
        reading.body.clear();
        if (!reading.abortRequested) UpdateRequests::abortSoon(&reply);
        reading.abortRequested = true;
        return;
    }
    if (!reading.refusal) reading.body.append(chunk);
}

UpdateFeedClient::FeedResult UpdateFeedClient::outcome(const QNetworkReply& reply, const Reading& reading) {
    if (reading.refusal) return {*reading.refusal, {}, {}};
    const QNetworkReply::NetworkError error = reply.error();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (error != QNetworkReply::NoError && !UpdateRequests::isStatusError(error))
        return {FeedOutcome::unreachable, reply.errorString(), {}};
    if (!status.isValid() || status.toInt() != 200) return {FeedOutcome::unexpectedResponse, {}, {}};
    std::optional<UpdateRelease> release = UpdateReleaseDocument::parse(reading.body);
    if (!release) return {FeedOutcome::malformed, {}, {}};
    return {FeedOutcome::parsed, {}, std::move(release)};
}

QCoro::Task<UpdateFeedClient::FeedResult> UpdateFeedClient::fetch(QUrl url) {
    QNetworkReply* reply = m_network->get(UpdateRequests::get(url, sslConfiguration(), m_settings.timeout));
    // Qt reads no further ahead than this, so a flood never piles up behind the cap.
    reply->setReadBufferSize(kFeedReadBufferBytes);
    Reading reading;
    UpdateReplyWatch watch(reply);
    watch.add(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                               [reply, &reading] { judgeHead(*reply, reading); }));
    watch.add(QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &reading] { take(*reply, reading); }));
    auto replyWaits = qCoro(reply);
    QCoro::Task<bool> finishing = replyWaits.waitForFinished(std::chrono::milliseconds(-1));
    co_await finishing;
    watch.release();
    // Gone with the network access, that is with this client.
    if (!watch.reply()) co_return FeedResult{FeedOutcome::unreachable, QStringLiteral("Operation canceled"), {}};
    if (reply->isOpen() && reply->bytesAvailable() > 0) take(*reply, reading);
    FeedResult result = outcome(*reply, reading);
    // Only the transfer timeout cancels a feed request we did not abort: nobody cancelled it.
    if (!reading.refusal && reply->error() == QNetworkReply::OperationCanceledError)
        result = FeedResult{FeedOutcome::unreachable,
                            QStringLiteral("the update feed did not answer within %1 s.")
                                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_settings.timeout).count()),
                            {}};
    qCInfo(lcUpdateFeed, "document outcome=%d bytes=%lld", static_cast<int>(result.outcome),
           static_cast<long long>(reading.body.size()));
    co_return result;
}

QNetworkAccessManager& UpdateFeedClient::network() { return *m_network; }

QSslConfiguration UpdateFeedClient::sslConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!m_settings.extraAuthorities.isEmpty()) configuration.addCaCertificates(m_settings.extraAuthorities);
    return configuration;
}

}  // namespace qm
