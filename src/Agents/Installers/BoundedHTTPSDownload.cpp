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

QCoro::Task<Expected<BoundedHTTPSDownload::Body>> BoundedHTTPSDownload::run(double timeoutSeconds) {
    if (m_cancellationToken && m_cancellationToken->isCancelled())
        co_return std::unexpected<Error>(CursorAgentVerifiedInstaller::Cancelled{});
    // QUrl would lower-case "HTTPS": the scheme is judged as written.
    const QUrl url(m_expectedURL, QUrl::StrictMode);
    if (!m_expectedURL.startsWith(QLatin1String("https://")) || !url.isValid())
        co_return std::unexpected<Error>(PolicyError::unsafeArchiveURL);

    // Both outlive this frame until the event loop runs again: the reply may still be
    // inside its own signal when the wait ends.
    auto* manager = new QNetworkAccessManager;
    manager->setCookieJar(new DiscardingCookieJar);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept-Encoding", "identity");

    QNetworkReply* reply = manager->get(request);
    qint64 received = 0;
    QByteArray memory;
    bool accepted = false;
    bool responseSeen = false;
    bool timedOut = false;
    bool cancelled = false;
    std::optional<Error> terminalError;
    // Queued, so that no handler of ours runs inside the reply's own abort.
    const auto abort = [reply = QPointer<QNetworkReply>(reply)] {
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply) reply->abort();
            },
            Qt::QueuedConnection);
    };
    const auto stop = [&](std::optional<Error> error) {
        if (error && !terminalError) terminalError = std::move(error);
        abort();
    };

    ScopedTimer whole(m_clock);
    ScopedTimer silence(m_clock);
    ScopedTimer poll(m_clock);
    const auto abortOnTimeout = [&] {
        timedOut = true;
        abort();
    };
    const Nanoseconds silenceLimit = seconds(std::min(timeoutSeconds, kLongestSilenceSeconds));
    whole.start(seconds(timeoutSeconds), abortOnTimeout);
    silence.start(silenceLimit, abortOnTimeout);
    std::function<void()> pollToken = [&] {
        if (m_cancellationToken->isCancelled()) {
            cancelled = true;
            abort();
            return;
        }
        poll.start(kCancellationPoll, pollToken);
    };
    if (m_cancellationToken) poll.start(Nanoseconds::zero(), pollToken);

    QList<QMetaObject::Connection> connections;
    connections.append(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        if (responseSeen) return;
        responseSeen = true;
        silence.start(silenceLimit, abortOnTimeout);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect is never followed, not even to the same address.
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            stop(Error(PolicyError::unsafeArchiveURL));
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool lengthFits =
            !length.isValid() || (length.toLongLong() >= 0 && length.toLongLong() <= m_maximumBytes);
        if (status != 200 || reply->url().toString(QUrl::FullyEncoded) != url.toString(QUrl::FullyEncoded) ||
            !lengthFits) {
            stop(Error(CursorAgentVerifiedInstaller::SystemError{badServerResponse()}));
            return;
        }
        accepted = true;
    }));
    connections.append(QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        silence.start(silenceLimit, abortOnTimeout);
        const QByteArray chunk = reply->readAll();
        if (terminalError || !accepted) {
            stop(std::nullopt);
            return;
        }
        qint64 total = 0;
        if (__builtin_add_overflow(received, chunk.size(), &total) || total > m_maximumBytes) {
            stop(Error(PolicyError::archiveTooLarge));
            return;
        }
        received = total;
        if (!m_file) {
            memory.append(chunk);
        } else if (m_file->write(chunk) != chunk.size()) {
            stop(Error(CursorAgentVerifiedInstaller::SystemError{m_file->errorString()}));
        }
    }));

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

    if (terminalError) co_return std::unexpected(*terminalError);
    if (timedOut)
        co_return std::unexpected<Error>(CursorAgentVerifiedInstaller::SystemError{BoundedHTTPSDownload::timedOut()});
    if (cancelled) co_return std::unexpected<Error>(CursorAgentVerifiedInstaller::Cancelled{});
    if (networkError != QNetworkReply::NoError)
        co_return std::unexpected<Error>(CursorAgentVerifiedInstaller::SystemError{networkText});
    if (!accepted) co_return std::unexpected<Error>(CursorAgentVerifiedInstaller::SystemError{badServerResponse()});
    co_return Body{memory};
}

}  // namespace qm
