#include "LocalModels/Hub/HubDownload.h"

#include <memory>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/NetworkReplies.h"
#include "LocalModels/Hub/HubBlobWriter.h"
#include "LocalModels/Hub/HubCache.h"

namespace qm {

QM_LOGGING_CATEGORY(lcModelHub, "models.hub")

namespace {

struct RemoteFile {
    QString name;
    QString etag;
    QString commit;
    qint64 size = -1;
};

// How much a transfer reads ahead of the disk: the reply's buffer and the writer's backlog.
constexpr qint64 kReadBuffer = 4 << 20;
constexpr qint64 kWriteBacklog = 8 << 20;
constexpr qint64 kReadPiece = 1 << 20;

QString plainTag(QString tag) {
    if (tag.startsWith(QLatin1String("W/"))) tag.remove(0, 2);
    return tag.remove(QLatin1Char('"')).trimmed().toLower();
}

bool isSha256(const QString& tag) {
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    return sha.match(tag).hasMatch();
}

bool isGitHash(const QString& tag) {
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{40}$"));
    return sha.match(tag).hasMatch();
}

bool isPlainRevision(const QString& revision) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return plain.match(revision).hasMatch() && !revision.contains(QLatin1String(".."));
}

// A size header's bytes as a count; -1 where it is missing or not one.
qint64 declaredSize(const QByteArray& header) {
    bool ok = false;
    const qint64 size = header.trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

QString unreachable(const QString& repository, const QString& why) {
    return QStringLiteral("The model %1 could not be downloaded: %2").arg(repository, why);
}

HubError stopped(const HubDownload::Settings& settings) {
    return HubError{unreachable(settings.repository, QStringLiteral("the download was stopped"))};
}

HubError unwritable(const HubDownload::Settings& settings) {
    return HubError{unreachable(settings.repository, QStringLiteral("its folder cannot be written"))};
}

struct Transfer {
    qint64 present = 0;
    qint64 total = 0;
    std::function<void(double)> progress;
    void report(qint64 extra) const {
        if (progress && total > 0) progress(std::min(1.0, static_cast<double>(present + extra) / total));
    }
};

// What a stop does to a transfer under way: abort it from the event loop, not from inside
// whoever asked for the stop.
auto abortLater(QNetworkReply* reply) {
    return [guard = QPointer<QNetworkReply>(reply)] {
        QMetaObject::invokeMethod(
            guard, [guard] { NetworkReplies::abortUnlessEnding(guard); }, Qt::QueuedConnection);
    };
}

QNetworkRequest hubRequest(const HubDownload::Settings& settings, const QString& file) {
    QNetworkRequest request(QUrl(
        QStringLiteral("%1/%2/resolve/%3/%4").arg(settings.endpoint, settings.repository, settings.revision, file)));
    request.setTransferTimeout(static_cast<int>(settings.stallTimeout.count()));
    request.setRawHeader("User-Agent", "quillmere-local-models/1");
    // The ETag must be of the bytes themselves, never of a compressed form.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// The hub's word on a file, checked to its forms: the ETag a hash (it names the blob), the
// commit 40 hex digits (it names the snapshot), the size within the bound.
std::expected<RemoteFile, HubError> checkedRemote(const HubDownload::Settings& settings, RemoteFile remote) {
    const QString& file = remote.name;
    if (!isSha256(remote.etag) && !isGitHash(remote.etag))
        return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("the hub gave no checksum for %1").arg(file))});
    if (!isGitHash(remote.commit))
        return std::unexpected(HubError{
            unreachable(settings.repository, QStringLiteral("the hub named no valid commit for %1").arg(file))});
    // The git blob hash covers the size: without one it cannot be checked.
    if (remote.size < 0 && !isSha256(remote.etag))
        return std::unexpected(HubError{
            unreachable(settings.repository, QStringLiteral("the hub did not say how large %1 is").arg(file))});
    if (remote.size > settings.maximumFileBytes)
        return std::unexpected(HubError{unreachable(
            settings.repository, QStringLiteral("the hub says %1 is larger than any model file").arg(file))});
    return remote;
}

// What the hub says of a file: its ETag, size and commit, from the answer to a HEAD (a large
// file's answer may redirect to its storage: its linked ETag and size are then in this answer).
QCoro::Task<std::expected<RemoteFile, HubError>> describeFile(const HubDownload::Settings& settings, QString file) {
    QNetworkRequest request = hubRequest(settings, file);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (int hop = 0; hop < 5; ++hop) {
        std::unique_ptr<QNetworkReply> reply(settings.network->head(request));
        std::stop_callback onStop(settings.stop, abortLater(reply.get()));
        // The request's transfer timeout ends a stalled answer; a stop ends it at once.
        co_await qCoro(reply.get()).waitForFinished();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0 || (reply->error() != QNetworkReply::NoError && status < 300))
            co_return std::unexpected(HubError{unreachable(settings.repository, reply->errorString())});
        RemoteFile remote{file, {}, QString::fromLatin1(reply->rawHeader("X-Repo-Commit")).trimmed(), -1};
        remote.etag = plainTag(QString::fromLatin1(reply->rawHeader("X-Linked-Etag")));
        if (remote.etag.isEmpty()) remote.etag = plainTag(QString::fromLatin1(reply->rawHeader("ETag")));
        const QByteArray linkedSize = reply->rawHeader("X-Linked-Size");
        remote.size = declaredSize(reply->rawHeader("Content-Length"));
        if (!linkedSize.isEmpty()) remote.size = declaredSize(linkedSize);
        const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        if (status >= 300 && status < 400 && location.isRelative() && remote.etag.isEmpty()) {
            // A renamed repository answers with a relative address on the hub itself.
            request.setUrl(request.url().resolved(location));
            continue;
        }
        if (status == 401 || status == 403 || status == 404)
            co_return std::unexpected(
                HubError{unreachable(settings.repository, QStringLiteral("the hub has no file %1 there").arg(file))});
        if (status >= 400) co_return std::unexpected(HubError{unreachable(settings.repository, reply->errorString())});
        co_return checkedRemote(settings, std::move(remote));
    }
    co_return std::unexpected(HubError{unreachable(settings.repository, QStringLiteral("too many redirects"))});
}

// The bytes the reply holds, handed to the writer while its backlog has room (all of them once
// the reply has finished), never past `limit` bytes of the file: a body that runs on is cut
// there and the transfer aborted. Main thread.
struct BodyReader {
    QNetworkReply* reply = nullptr;
    HubBlobWriter* writer = nullptr;
    Transfer* transfer = nullptr;
    qint64 resumeAt = 0;
    qint64 limit = 0;
    qint64 read = 0;
    bool started = false;
    bool overran = false;
    // The transfer's last bytes went to the writer: a late wake-up reads nothing more.
    bool closed = false;

    void drain() {
        if (closed) return;
        if (!started) {
            started = true;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (resumeAt > 0 && status == 200) {
                // The server sends the whole file: start over.
                writer->restart();
                read = 0;
            } else {
                read = resumeAt;
            }
        }
        while (!overran && reply->bytesAvailable() > 0 && (reply->isFinished() || writer->backlog() < kWriteBacklog)) {
            QByteArray bytes = reply->read(std::min<qint64>(kReadPiece, limit - read + 1));
            if (bytes.isEmpty()) break;
            if (read + bytes.size() > limit) {
                bytes.truncate(limit - read);
                overran = true;
            }
            read += bytes.size();
            writer->append(std::move(bytes));
            transfer->report(read);
        }
        // Not from inside the reply's own signal: its end resumes the fetch, which may then end.
        if (overran) QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

// What the hash begins with: the git blob hash covers a header with the size.
QByteArray hashPrefix(const RemoteFile& remote) {
    if (isSha256(remote.etag)) return {};
    return QByteArray("blob ") + QByteArray::number(remote.size) + '\0';
}

HubError overrun(const HubDownload::Settings& settings, const RemoteFile& remote) {
    if (remote.size >= 0)
        return HubError{
            unreachable(settings.repository, QStringLiteral("%1 ran on past the size the hub gave").arg(remote.name))};
    return HubError{
        unreachable(settings.repository, QStringLiteral("%1 ran on past the size of any model file").arg(remote.name))};
}

// The blob's bytes into blobs/<etag>.incomplete, resumed where an earlier try stopped, checked
// and renamed into place.
QCoro::Task<std::expected<void, HubError>> fetchBlob(const HubDownload::Settings& settings, RemoteFile remote,
                                                     QString blob, Transfer& transfer) {
    const QString partial = blob + QStringLiteral(".incomplete");
    const bool sha256 = isSha256(remote.etag);
    qint64 resumeAt = QFileInfo(partial).size();
    if (resumeAt > 0 && remote.size >= 0 && resumeAt > remote.size) resumeAt = 0;
    const qint64 limit = remote.size >= 0 ? remote.size : settings.maximumFileBytes;
    std::unique_ptr<QNetworkReply> reply;
    BodyReader body;
    // Declared before the writer, which is destroyed first and waits for its pieces: a wake-up
    // it posts after that finds no one to tell.
    QObject wakeUps;
    HubBlobWriter writer(partial, sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1, hashPrefix(remote),
                         [&wakeUps, &body] {
                             QMetaObject::invokeMethod(
                                 &wakeUps, [&body] { body.drain(); }, Qt::QueuedConnection);
                         });
    QFuture<qint64> opening = writer.open(resumeAt);
    co_await opening;
    resumeAt = opening.result();
    if (resumeAt < 0) co_return std::unexpected(unwritable(settings));
    if (settings.stop.stop_requested()) co_return std::unexpected(stopped(settings));
    QNetworkRequest request = hubRequest(settings, remote.name);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (resumeAt > 0) request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(resumeAt) + '-');
    reply.reset(settings.network->get(request));
    reply->setReadBufferSize(kReadBuffer);
    body = BodyReader{reply.get(), &writer, &transfer, resumeAt, limit};
    std::stop_callback onStop(settings.stop, abortLater(reply.get()));
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&body] { body.drain(); });
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError) body.drain();
    body.closed = true;
    QFuture<HubBlobWriter::Outcome> finishing = writer.finish();
    co_await finishing;
    const HubBlobWriter::Outcome outcome = finishing.result();
    if (settings.stop.stop_requested()) co_return std::unexpected(stopped(settings));
    if (body.overran) {
        QFile::remove(partial);
        co_return std::unexpected(overrun(settings, remote));
    }
    if (reply->error() != QNetworkReply::NoError || (status != 200 && status != 206))
        co_return std::unexpected(HubError{unreachable(settings.repository, reply->errorString())});
    if (outcome.writeFailed)
        co_return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("the disk did not take it"))});
    // A connection that closes early can end the reply without an error: the bytes that came
    // are kept for the next try to resume after, not judged as a damaged whole.
    if (remote.size >= 0 && outcome.written < remote.size)
        co_return std::unexpected(HubError{unreachable(
            settings.repository, QStringLiteral("the connection closed before all of %1 had come").arg(remote.name))});
    if ((remote.size >= 0 && outcome.written != remote.size) || QString::fromLatin1(outcome.digest) != remote.etag) {
        QFile::remove(partial);
        co_return std::unexpected(HubError{unreachable(
            settings.repository, QStringLiteral("%1 arrived damaged (its checksum differs)").arg(remote.name))});
    }
    QFile::remove(blob);
    if (!QFile::rename(partial, blob)) co_return std::unexpected(unwritable(settings));
    co_return {};
}

// Another process fetching the same blob: wait while it makes progress, then use what it left.
// A holder whose partial file has not grown for the stall timeout ends the wait.
QCoro::Task<std::expected<void, HubError>> takeTurn(const HubDownload::Settings& settings, QLockFile& lock,
                                                    const QString& blob, const QString& file) {
    lock.setStaleLockTime(0);
    const QString partial = blob + QStringLiteral(".incomplete");
    qint64 lastSize = QFileInfo(partial).size();
    QElapsedTimer still;
    still.start();
    while (!lock.tryLock(0)) {
        if (settings.stop.stop_requested()) co_return std::unexpected(stopped(settings));
        const qint64 size = QFileInfo(partial).size();
        if (size != lastSize) {
            lastSize = size;
            still.restart();
        } else if (std::chrono::milliseconds(still.elapsed()) >= settings.stallTimeout) {
            qCWarning(lcModelHub, "fetch lock held without progress repository=%s", qPrintable(settings.repository));
            co_return std::unexpected(HubError{unreachable(
                settings.repository,
                QStringLiteral("another download of %1 holds it and has stopped moving; try again later").arg(file))});
        }
        co_await QCoro::sleepFor(
            std::min<std::chrono::milliseconds>(std::chrono::milliseconds(200), settings.stallTimeout));
    }
    co_return {};
}

bool linkIntoSnapshot(const QString& folder, const RemoteFile& remote) {
    const QString snapshot = QDir(folder).filePath(QStringLiteral("snapshots/") + remote.commit);
    const QString link = QDir(snapshot).filePath(remote.name);
    QDir().mkpath(QFileInfo(link).path());
    const QString target =
        QFileInfo(link).dir().relativeFilePath(QDir(folder).filePath(QStringLiteral("blobs/") + remote.etag));
    QFile::remove(link);
    return QFile::link(target, link);
}

}  // namespace

QCoro::Task<std::expected<QString, HubError>> HubDownload::fetch(Settings settings,
                                                                 std::function<void(double)> progress) {
    if (!HubCache::isPlainRepository(settings.repository))
        co_return std::unexpected(
            HubError{QStringLiteral("The model name %1 is not a hub repository").arg(settings.repository)});
    if (!isPlainRevision(settings.revision))
        co_return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("the revision is not a plain name"))});
    if (settings.files.isEmpty())
        co_return std::unexpected(HubError{unreachable(settings.repository, QStringLiteral("no file was named"))});
    for (const QString& file : settings.files)
        if (!HubCache::isPlainFile(file))
            co_return std::unexpected(
                HubError{unreachable(settings.repository, QStringLiteral("a file name is not plain"))});
    if (auto cached =
            HubCache::completeSnapshot(settings.cacheRoot, settings.repository, settings.revision, settings.files)) {
        if (progress) progress(1.0);
        co_return *cached;
    }
    const QString folder = HubCache::repositoryFolder(settings.cacheRoot, settings.repository);
    if (!QDir().mkpath(QDir(folder).filePath(QStringLiteral("blobs"))) ||
        !QDir().mkpath(QDir(folder).filePath(QStringLiteral("refs"))))
        co_return std::unexpected(unwritable(settings));
    std::vector<RemoteFile> remotes;
    Transfer transfer{0, 0, progress};
    for (const QString& file : settings.files) {
        auto remote = co_await describeFile(settings, file);
        if (!remote) co_return std::unexpected(remote.error());
        transfer.total += std::max<qint64>(0, remote->size);
        remotes.push_back(*remote);
    }
    const QString commit = remotes.front().commit;
    for (const RemoteFile& remote : remotes)
        if (remote.commit != commit)
            co_return std::unexpected(HubError{unreachable(
                settings.repository, QStringLiteral("the repository changed while it was fetched; try again"))});
    for (const RemoteFile& remote : remotes) {
        const QString blob = QDir(folder).filePath(QStringLiteral("blobs/") + remote.etag);
        QLockFile lock(blob + QStringLiteral(".lock"));
        auto turn = co_await takeTurn(settings, lock, blob, remote.name);
        if (!turn) co_return std::unexpected(turn.error());
        if (!QFileInfo::exists(blob)) {
            qCInfo(lcModelHub, "fetch repository=%s bytes=%lld", qPrintable(settings.repository), remote.size);
            auto fetched = co_await fetchBlob(settings, remote, blob, transfer);
            if (!fetched) co_return std::unexpected(fetched.error());
        }
        transfer.present += std::max<qint64>(0, remote.size);
        transfer.report(0);
        if (!linkIntoSnapshot(folder, remote)) co_return std::unexpected(unwritable(settings));
    }
    QFile reference(QDir(folder).filePath(QStringLiteral("refs/") + settings.revision));
    if (settings.revision != commit && reference.open(QIODevice::WriteOnly | QIODevice::Truncate))
        reference.write(commit.toLatin1());
    co_return QDir(folder).filePath(QStringLiteral("snapshots/") + commit);
}

}  // namespace qm
