#include "LocalModels/Hub/HubDownload.h"

#include <memory>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include "Foundation/Runtime/Logging.h"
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

QString plainTag(QString tag) {
    if (tag.startsWith(QLatin1String("W/"))) tag.remove(0, 2);
    return tag.remove(QLatin1Char('"')).trimmed();
}

bool isSha256(const QString& tag) {
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    return sha.match(tag).hasMatch();
}

bool isGitBlobHash(const QString& tag) {
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{40}$"));
    return sha.match(tag).hasMatch();
}

QString unreachable(const QString& repository, const QString& why) {
    return QStringLiteral("The model %1 could not be downloaded: %2").arg(repository, why);
}

// The file's first `length` bytes into `hash`, off the main thread; the caller keeps `hash`
// until the future finishes.
QFuture<void> hashPrefix(QCryptographicHash* hash, QString path, qint64 length) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, hash, path, length] {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            qint64 left = length;
            while (left > 0) {
                const QByteArray chunk = file.read(std::min<qint64>(left, 1 << 20));
                if (chunk.isEmpty()) break;
                hash->addData(chunk);
                left -= chunk.size();
            }
        }
        promise->finish();
    });
    return future;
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
            guard,
            [guard] {
                if (guard) guard->abort();
            },
            Qt::QueuedConnection);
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
        RemoteFile remote{file, {}, QString::fromLatin1(reply->rawHeader("X-Repo-Commit")), -1};
        remote.etag = plainTag(QString::fromLatin1(reply->rawHeader("X-Linked-Etag")));
        if (remote.etag.isEmpty()) remote.etag = plainTag(QString::fromLatin1(reply->rawHeader("ETag")));
        const QByteArray linkedSize = reply->rawHeader("X-Linked-Size");
        remote.size = linkedSize.isEmpty() ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                                           : linkedSize.toLongLong();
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
        if (remote.etag.isEmpty() || remote.commit.isEmpty())
            co_return std::unexpected(HubError{
                unreachable(settings.repository, QStringLiteral("the hub gave no checksum for %1").arg(file))});
        co_return remote;
    }
    co_return std::unexpected(HubError{unreachable(settings.repository, QStringLiteral("too many redirects"))});
}

// The blob's bytes into blobs/<etag>.incomplete, resumed where an earlier try stopped, checked
// and renamed into place.
QCoro::Task<std::expected<void, HubError>> fetchBlob(const HubDownload::Settings& settings, RemoteFile remote,
                                                     QString blob, Transfer& transfer) {
    const QString partial = blob + QStringLiteral(".incomplete");
    const bool sha256 = isSha256(remote.etag);
    const auto algorithm = sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1;
    QFile out(partial);
    qint64 resumeAt = QFileInfo(partial).size();
    if (resumeAt > 0 && remote.size > 0 && resumeAt > remote.size) resumeAt = 0;
    QCryptographicHash hash(algorithm);
    if (!sha256) hash.addData(QStringLiteral("blob %1").arg(remote.size).toLatin1().append('\0'));
    if (resumeAt > 0) {
        // The bytes already there go into the same hash as the rest will: the ETag is of the whole.
        QFuture<void> hashing = hashPrefix(&hash, partial, resumeAt);
        co_await hashing;
    }
    if (!out.open(resumeAt > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
        co_return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("its folder cannot be written"))});
    QNetworkRequest request = hubRequest(settings, remote.name);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (resumeAt > 0) request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(resumeAt) + '-');
    std::unique_ptr<QNetworkReply> reply(settings.network->get(request));
    std::stop_callback onStop(settings.stop, abortLater(reply.get()));
    bool restarted = false;
    bool writeFailed = false;
    qint64 written = resumeAt;
    auto drain = [&] {
        if (!restarted) {
            restarted = true;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (resumeAt > 0 && status == 200) {
                // The server sends the whole file: start over.
                out.resize(0);
                out.seek(0);
                written = 0;
                hash.reset();
                if (!sha256) hash.addData(QStringLiteral("blob %1").arg(remote.size).toLatin1().append('\0'));
            }
        }
        const QByteArray bytes = reply->readAll();
        if (bytes.isEmpty()) return;
        hash.addData(bytes);
        writeFailed = writeFailed || out.write(bytes) != bytes.size();
        written += bytes.size();
        transfer.report(written);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError) drain();
    out.close();
    if (settings.stop.stop_requested())
        co_return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("the download was stopped"))});
    if (reply->error() != QNetworkReply::NoError || (status != 200 && status != 206))
        co_return std::unexpected(HubError{unreachable(settings.repository, reply->errorString())});
    if (writeFailed)
        co_return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("the disk did not take it"))});
    if ((remote.size >= 0 && written != remote.size) ||
        ((sha256 || isGitBlobHash(remote.etag)) && QString::fromLatin1(hash.result().toHex()) != remote.etag)) {
        QFile::remove(partial);
        co_return std::unexpected(HubError{unreachable(
            settings.repository, QStringLiteral("%1 arrived damaged (its checksum differs)").arg(remote.name))});
    }
    QFile::remove(blob);
    if (!QFile::rename(partial, blob))
        co_return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("its folder cannot be written"))});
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
        co_return std::unexpected(
            HubError{unreachable(settings.repository, QStringLiteral("its folder cannot be written"))});
    std::vector<RemoteFile> remotes;
    Transfer transfer{0, 0, progress};
    for (const QString& file : settings.files) {
        auto remote = co_await describeFile(settings, file);
        if (!remote) co_return std::unexpected(remote.error());
        transfer.total += std::max<qint64>(0, remote->size);
        remotes.push_back(*remote);
    }
    const QString commit = remotes.front().commit;
    for (const RemoteFile& remote : remotes) {
        const QString blob = QDir(folder).filePath(QStringLiteral("blobs/") + remote.etag);
        // Another process fetching the same blob: wait for it, then use what it left.
        QLockFile lock(blob + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        while (!lock.tryLock(0)) {
            if (settings.stop.stop_requested())
                co_return std::unexpected(
                    HubError{unreachable(settings.repository, QStringLiteral("the download was stopped"))});
            co_await QCoro::sleepFor(std::chrono::milliseconds(200));
        }
        if (!QFileInfo::exists(blob)) {
            qCInfo(lcModelHub, "fetch repository=%s bytes=%lld", qPrintable(settings.repository), remote.size);
            auto fetched = co_await fetchBlob(settings, remote, blob, transfer);
            if (!fetched) co_return std::unexpected(fetched.error());
        }
        transfer.present += std::max<qint64>(0, remote.size);
        transfer.report(0);
        if (!linkIntoSnapshot(folder, remote))
            co_return std::unexpected(
                HubError{unreachable(settings.repository, QStringLiteral("its folder cannot be written"))});
    }
    QFile reference(QDir(folder).filePath(QStringLiteral("refs/") + settings.revision));
    if (settings.revision != commit && reference.open(QIODevice::WriteOnly | QIODevice::Truncate))
        reference.write(commit.toLatin1());
    co_return QDir(folder).filePath(QStringLiteral("snapshots/") + commit);
}

}  // namespace qm
