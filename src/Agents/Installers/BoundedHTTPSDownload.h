#pragma once

#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QString>

#include "Agents/Installers/CursorAgentInstallError.h"
#include "Core/Execution/EffectCancellationToken.h"

class QFileDevice;
class QUrl;

namespace qm {

class Clock;

// Fetches exactly one resource from one expected HTTPS address, under a byte cap and
// a time limit on the clock: no redirect is followed, nothing is cached, no cookie is
// kept or sent, no stored credential is offered, and the bytes are the stored bytes
// (no transfer compression). The body goes to an open file or stays in memory. One
// object, one run; run on the main thread.
class BoundedHTTPSDownload {
public:
    // With no `file` the body is kept in memory; a file stays open and the caller's.
    BoundedHTTPSDownload(Clock& clock, QString expectedURL, qint64 maximumBytes, QFileDevice* file,
                         EffectCancellationTokenPtr cancellationToken);

    // The received bytes. (A plain struct: a task of an expected QByteArray trips
    // GCC 12 over QByteArray's comparison operators.)
    struct Body {
        QByteArray bytes;
    };

    // The body with the memory sink, empty with the file sink. `timeoutSeconds` bounds
    // the whole transfer; a silence of 30 seconds (or the whole limit when shorter) ends
    // it as well.
    QCoro::Task<CursorAgentVerifiedInstaller::Expected<Body>> run(double timeoutSeconds);

    static QString badServerResponse();
    static QString timedOut();

private:
    // What one run has received and decided so far.
    struct Transfer;

    // Why the run does not even start: cancelled already, or not an HTTPS address as written.
    std::optional<CursorAgentVerifiedInstaller::Error> refusal(const QUrl& url) const;
    // The response's head: an error for a redirect, another status, another address or a
    // body larger than the cap; none when the body may be taken.
    std::optional<CursorAgentVerifiedInstaller::Error> judgeResponse(const QNetworkReply& reply, const QUrl& url) const;
    // Takes a chunk of an accepted body into the sink; an error when it breaks the cap or
    // cannot be written.
    std::optional<CursorAgentVerifiedInstaller::Error> store(Transfer& transfer, const QByteArray& chunk);
    // What the finished run comes to, the first reason to stop winning.
    static CursorAgentVerifiedInstaller::Expected<Body> outcome(const Transfer& transfer,
                                                                QNetworkReply::NetworkError networkError,
                                                                const QString& networkText);

    Clock& m_clock;
    QString m_expectedURL;
    qint64 m_maximumBytes;
    QFileDevice* m_file;
    EffectCancellationTokenPtr m_cancellationToken;
};

}  // namespace qm
