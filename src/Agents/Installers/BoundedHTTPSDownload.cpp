#include "Agents/Installers/BoundedHTTPSDownload.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <QCoro/QCoroNetworkReply>
#include <QFileDevice>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/NetworkReplies.h"

namespace qm {

namespace {

using CursorAgentArchivePolicy::PolicyError;
using CursorAgentVerifiedInstaller::Error;
using CursorAgentVerifiedInstaller::Expected;

constexpr std::chrono::milliseconds kCancellationPoll{25};
constexpr double kLongestSilenceSeconds = 30;

// Takes no cookie and offers none.
class DiscardingCookieJar final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

Nanoseconds seconds(double value) {
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(std::max(value, 0.0)));
}

}  // namespace

BoundedHTTPSDownload::BoundedHTTPSDownload(Clock& clock, QString expectedURL, qint64 maximumBytes, QFileDevice* file,
                                           EffectCancellationTokenPtr cancellationToken)
    : m_clock(clock),
      m_expectedURL(std::move(expectedURL)),
      m_maximumBytes(maximumBytes),
      m_file(file),
      m_cancellationToken(std::move(cancellationToken)) {}

QString BoundedHTTPSDownload::badServerResponse() {
    return QStringLiteral("The server's response was not the expected resource.");
}

QString BoundedHTTPSDownload::timedOut() { return QStringLiteral("The request timed out."); }

struct BoundedHTTPSDownload::Transfer {
    qint64 received = 0;
    QByteArray memory;
    bool accepted = false;
    bool responseSeen = false;
    bool timedOut = false;
    bool cancelled = false;
    std::optional<Error> terminalError;
};

namespace {

QNetworkRequest requestFor(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

}  // namespace

std::optional<Error> BoundedHTTPSDownload::refusal(const QUrl& url) const {
    if (m_cancellationToken && m_cancellationToken->isCancelled())
        return Error(CursorAgentVerifiedInstaller::Cancelled{});
    // QUrl would lower-case "HTTPS": the scheme is judged as written.
    if (!m_expectedURL.startsWith(QLatin1String("https://")) || !url.isValid())
        return Error(PolicyError::unsafeArchiveURL);
    return std::nullopt;
}

std::optional<Error> BoundedHTTPSDownload::judgeResponse(const QNetworkReply& reply, const QUrl& url) const {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect is never followed, not even to the same address.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
        return Error(PolicyError::unsafeArchiveURL);
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    const bool lengthFits = !length.isValid() || (length.toLongLong() >= 0 && length.toLongLong() <= m_maximumBytes);
    if (status != 200 || reply.url().toString(QUrl::FullyEncoded) != url.toString(QUrl::FullyEncoded) || !lengthFits)
        return Error(CursorAgentVerifiedInstaller::SystemError{badServerResponse()});
    return std::nullopt;
}

std::optional<Error> BoundedHTTPSDownload::store(Transfer& transfer, const QByteArray& chunk) {
    qint64 total = 0;
    if (__builtin_add_overflow(transfer.received, chunk.size(), &total) || total > m_maximumBytes)
        return Error(PolicyError::archiveTooLarge);
    transfer.received = total;
    if (!m_file) {
        transfer.memory.append(chunk);
    } else if (m_file->write(chunk) != chunk.size()) {
        return Error(CursorAgentVerifiedInstaller::SystemError{m_file->errorString()});
    }
    return std::nullopt;
}

Expected<BoundedHTTPSDownload::Body> BoundedHTTPSDownload::outcome(const Transfer& transfer,
                                                                   QNetworkReply::NetworkError networkError,
                                                                   const QString& networkText) {
    if (transfer.terminalError) return std::unexpected(*transfer.terminalError);
    if (transfer.timedOut)
        return std::unexpected<Error>(CursorAgentVerifiedInstaller::SystemError{BoundedHTTPSDownload::timedOut()});
    if (transfer.cancelled) return std::unexpected<Error>(CursorAgentVerifiedInstaller::Cancelled{});
    if (networkError != QNetworkReply::NoError)
        return std::unexpected<Error>(CursorAgentVerifiedInstaller::SystemError{networkText});
    if (!transfer.accepted)
        return std::unexpected<Error>(CursorAgentVerifiedInstaller::SystemError{badServerResponse()});
    return Body{transfer.memory};
}

QCoro::Task<Expected<BoundedHTTPSDownload::Body>> BoundedHTTPSDownload::run(double timeoutSeconds) {
    const QUrl url(m_expectedURL, QUrl::StrictMode);
    if (std::optional<Error> refused = refusal(url)) co_return std::unexpected(std::move(*refused));

    // Both outlive this frame until the event loop runs again: the reply may still be
    // inside its own signal when the wait ends.
    auto* manager = new QNetworkAccessManager;
    manager->setCookieJar(new DiscardingCookieJar);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager->get(requestFor(url));
    Transfer transfer;
    // Queued, so that no handler of ours runs inside the reply's own abort.
    const auto abort = [reply = QPointer<QNetworkReply>(reply)] {
        QMetaObject::invokeMethod(
            reply, [reply] { NetworkReplies::abortUnlessEnding(reply); }, Qt::QueuedConnection);
    };
    const auto stop = [&](std::optional<Error> error) {
        if (error && !transfer.terminalError) transfer.terminalError = std::move(error);
        abort();
    };

    ScopedTimer whole(m_clock);
    ScopedTimer silence(m_clock);
    ScopedTimer poll(m_clock);
    const auto abortOnTimeout = [&] {
        transfer.timedOut = true;
        abort();
    };
    const Nanoseconds silenceLimit = seconds(std::min(timeoutSeconds, kLongestSilenceSeconds));
    whole.start(seconds(timeoutSeconds), abortOnTimeout);
    silence.start(silenceLimit, abortOnTimeout);
    std::function<void()> pollToken = [&] {
        if (m_cancellationToken->isCancelled()) {
            transfer.cancelled = true;
            abort();
            return;
        }
        poll.start(kCancellationPoll, pollToken);
    };
    if (m_cancellationToken) poll.start(Nanoseconds::zero(), pollToken);

    QList<QMetaObject::Connection> connections;
    connections.append(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        if (transfer.responseSeen) return;
        transfer.responseSeen = true;
        silence.start(silenceLimit, abortOnTimeout);
        if (std::optional<Error> error = judgeResponse(*reply, url)) {
            stop(std::move(error));
            return;
        }
        transfer.accepted = true;
    }));
    connections.append(QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        silence.start(silenceLimit, abortOnTimeout);
        const QByteArray chunk = reply->readAll();
        if (transfer.terminalError || !transfer.accepted) {
            stop(std::nullopt);
            return;
        }
        if (std::optional<Error> error = store(transfer, chunk)) stop(std::move(error));
    }));

    // The download is its caller's and awaited by it, so it outlives this wait.
    co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
    whole.cancel();
    silence.cancel();
    poll.cancel();
    if (m_file) {
        m_file->flush();
        if (m_file->handle() >= 0) ::fsync(m_file->handle());
    }
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString networkText = reply->errorString();
    reply->deleteLater();
    manager->deleteLater();
    co_return outcome(transfer, networkError, networkText);
}

}  // namespace qm
