#include "Core/Update/UpdateArchiveDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QLatin1StringView>
#include <QList>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUuid>

#include "Core/Update/UpdateDownloadProgressPolicy.h"
#include "Core/Update/UpdateRequests.h"
#include "Foundation/Files/UniqueDescriptor.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/NetworkReplies.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcUpdateDownload, "update.download")

// Qt fetches no further while this much is unread, so the archive never piles up in memory.
constexpr qint64 kArchiveReadBufferBytes = 4 * 1024 * 1024;

UpdateError archiveSystemError(int error) { return UpdateError{QString::fromLocal8Bit(std::strerror(error))}; }

UpdateError archiveExceededLimit() {
    return UpdateError{QStringLiteral("The update archive exceeded Quillmere's safety limit.")};
}

QString archiveUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The transfer file: created private (0600, never through a link) in the temporary folder,
// which stays open so that every later name is resolved in the same folder. Dropping it
// removes the file unless it became the archive.
class ArchiveTransferFile {
public:
    static std::expected<std::unique_ptr<ArchiveTransferFile>, UpdateError> create(const QString& folderPath) {
        UniqueDescriptor folder(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return std::unexpected(archiveSystemError(errno));
        const QByteArray name = QFile::encodeName(QStringLiteral("Quillmere-download-") + archiveUuidText() + ".zip");
        UniqueDescriptor file(
            ::openat(folder.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) return std::unexpected(archiveSystemError(errno));
        auto transfer = std::unique_ptr<ArchiveTransferFile>(new ArchiveTransferFile(folderPath, std::move(folder)));
        transfer->m_file = std::move(file);
        transfer->m_name = name;
        // The umask may only have taken bits away; the mode is exactly the owner's.
        if (::fchmod(transfer->m_file.get(), 0600) != 0) return std::unexpected(archiveSystemError(errno));
        return transfer;
    }

    ~ArchiveTransferFile() {
        if (!m_name.isEmpty()) ::unlinkat(m_folder.get(), m_name.constData(), 0);
    }
    ArchiveTransferFile(const ArchiveTransferFile&) = delete;
    ArchiveTransferFile& operator=(const ArchiveTransferFile&) = delete;

    std::optional<UpdateError> write(const QByteArray& chunk) {
        qsizetype done = 0;
        while (done < chunk.size()) {
            const ssize_t wrote =
                ::write(m_file.get(), chunk.constData() + done, static_cast<size_t>(chunk.size() - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return archiveSystemError(errno);
            done += wrote;
        }
        return std::nullopt;
    }

    std::expected<qint64, UpdateError> size() const {
        struct stat status {};
        if (::fstat(m_file.get(), &status) != 0) return std::unexpected(archiveSystemError(errno));
        return static_cast<qint64>(status.st_size);
    }

    // Renames the file to "Quillmere-update-<build>-<8>.zip", replacing whatever lay there.
    std::expected<QString, UpdateError> becomeArchive(qint64 build) {
        const QString archiveName =
            QStringLiteral("Quillmere-update-%1-%2.zip").arg(build).arg(archiveUuidText().left(8));
        const QByteArray archive = QFile::encodeName(archiveName);
        (void)::unlinkat(m_folder.get(), archive.constData(), 0);  // a failure shows in the rename
        if (::renameat(m_folder.get(), m_name.constData(), m_folder.get(), archive.constData()) != 0) {
            const int error = errno;
            ::unlinkat(m_folder.get(), archive.constData(), 0);
            return std::unexpected(archiveSystemError(error));
        }
        m_name.clear();
        return QDir(m_folderPath).filePath(archiveName);
    }

private:
    ArchiveTransferFile(QString folderPath, UniqueDescriptor folder)
        : m_folderPath(std::move(folderPath)), m_folder(std::move(folder)) {}

    QString m_folderPath;
    UniqueDescriptor m_folder;
    UniqueDescriptor m_file;
    QByteArray m_name;
};

// What the reply's handlers have seen and decided; they alone write it.
struct ArchiveTransferState {
    qint64 byteLimit = 0;
    qint64 received = 0;
    bool exceeded = false;
    std::optional<UpdateError> writeError;
    std::optional<double> lastReported;
};

// The finished reply as the tests of the response read it.
struct ArchiveResponse {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    int status = 0;  // 0: not an HTTP response
    QUrl finalUrl;
    qint64 announced = -1;  // the length Qt read from the head; -1 when none
    std::optional<QByteArray> contentType;
    std::optional<QByteArray> contentLength;
};

ArchiveResponse archiveResponseOf(const QNetworkReply& reply) {
    ArchiveResponse response;
    response.error = reply.error();
    response.errorText = reply.errorString();
    response.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.finalUrl = reply.url();
    if (const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader); length.isValid())
        response.announced = length.toLongLong();
    if (reply.hasRawHeader("Content-Type")) response.contentType = reply.rawHeader("Content-Type");
    if (reply.hasRawHeader("Content-Length")) response.contentLength = reply.rawHeader("Content-Length");
    return response;
}

bool isArchiveContentType(const QByteArray& contentType) {
    const QByteArray lower = contentType.toLower();
    return lower.contains("zip") || lower.contains("octet-stream");
}

std::optional<qint64> contentLengthOf(const ArchiveResponse& response) {
    if (!response.contentLength) return std::nullopt;
    return parseDecimalInteger(QString::fromLatin1(*response.contentLength));
}

// A server that closed before the length its head announced: the body is incomplete,
// which the length test below says in its own words.
bool isCutShort(const ArchiveResponse& response, const ArchiveTransferState& state) {
    const std::optional<qint64> length = contentLengthOf(response);
    return response.error == QNetworkReply::RemoteHostClosedError && response.status == 200 && length &&
           *length > state.received;
}

// The tests of a finished transfer, in order; the first that fails names the outcome.
std::expected<QString, UpdateError> settleArchive(ArchiveTransferFile& file, const ArchiveTransferState& state,
                                                  const ArchiveResponse& response, qint64 build) {
    if (state.exceeded) return std::unexpected(archiveExceededLimit());
    const UpdateError insecure{QStringLiteral("The update download redirected to an insecure destination.")};
    if (response.error == QNetworkReply::InsecureRedirectError) return std::unexpected(insecure);
    if (response.error != QNetworkReply::NoError && !UpdateRequests::isStatusError(response.error) &&
        !isCutShort(response, state))
        return std::unexpected(UpdateError{response.errorText});
    if (state.writeError) return std::unexpected(*state.writeError);
    if (response.status != 200)
        return std::unexpected(
            UpdateError{QStringLiteral("The update download failed (HTTP %1).").arg(response.status)});
    if (response.announced > state.byteLimit)
        return std::unexpected(
            UpdateError{QStringLiteral("The update archive is larger than Quillmere's safety limit.")});
    if (response.finalUrl.scheme().toLower() != QLatin1StringView("https")) return std::unexpected(insecure);
    const std::expected<qint64, UpdateError> size = file.size();
    if (!size) return std::unexpected(size.error());
    if (*size <= 0) return std::unexpected(UpdateError{QStringLiteral("The update download was empty.")});
    if (*size > state.byteLimit) return std::unexpected(archiveExceededLimit());
    if (response.contentType && !isArchiveContentType(*response.contentType))
        return std::unexpected(UpdateError{QStringLiteral("The update server returned an unexpected file type.")});
    const std::optional<qint64> headerLength = contentLengthOf(response);
    if (headerLength && *headerLength != *size)
        return std::unexpected(UpdateError{QStringLiteral("The update download was incomplete.")});
    if (response.announced >= 0 && response.announced != *size)
        return std::unexpected(
            UpdateError{QStringLiteral("The update download length did not match the server response.")});
    return file.becomeArchive(build);
}

QString archiveFolder(const UpdateArchiveDownloader::Settings& settings) {
    return settings.temporaryDirectory.isEmpty() ? QDir::tempPath() : settings.temporaryDirectory;
}

// A null configuration would trust nothing at all.
QSslConfiguration archiveTls(const UpdateArchiveDownloader::Settings& settings) {
    return settings.ssl.isNull() ? QSslConfiguration::defaultConfiguration() : settings.ssl;
}

void stopArchiveTransfer(QNetworkReply* reply, ArchiveTransferState& state) {
    state.exceeded = true;
    UpdateRequests::abortSoon(reply);
}

void watchArchiveTransfer(UpdateReplyWatch& watch, QNetworkReply* reply, ArchiveTransferFile& file,
                          ArchiveTransferState& state, const std::function<void(double)>& progress) {
    // An announced length past the limit stops the transfer before its body.
    watch.add(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, &state] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > state.byteLimit && !state.exceeded)
            stopArchiveTransfer(reply, state);
    }));
    watch.add(QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply, [reply, &state, &progress](qint64 written, qint64 expected) {
            if (state.exceeded) return;
            if (written > state.byteLimit || expected > state.byteLimit) {
                stopArchiveTransfer(reply, state);
                return;
            }
            if (written < 0 || expected < 1) return;
            const double fraction = std::clamp(static_cast<double>(written) / static_cast<double>(expected), 0.0, 1.0);
            if (!UpdateDownloadProgressPolicy::shouldPublish(state.lastReported, fraction,
                                                             UpdateArchiveDownloader::minimumProgressStep))
                return;
            state.lastReported = fraction;
            if (progress) progress(fraction);
        }));
    watch.add(QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &file, &state] {
        const QByteArray chunk = reply->readAll();
        if (state.exceeded || state.writeError) return;
        state.received += chunk.size();
        if (state.received > state.byteLimit) {
            stopArchiveTransfer(reply, state);
            return;
        }
        state.writeError = file.write(chunk);
        if (state.writeError) UpdateRequests::abortSoon(reply);
    }));
}

}  // namespace

QCoro::Task<std::expected<QString, UpdateError>> UpdateArchiveDownloader::download(
    Settings settings, UpdateRelease release, std::function<void(double)> progress) {
    std::expected<std::unique_ptr<ArchiveTransferFile>, UpdateError> created =
        ArchiveTransferFile::create(archiveFolder(settings));
    if (!created) co_return std::unexpected(created.error());
    const std::unique_ptr<ArchiveTransferFile> file = std::move(*created);

    QNetworkAccessManager* network = settings.network;
    if (!network) {
        // Goes with the event loop's next turn, after the reply it owns has been let go.
        network = new QNetworkAccessManager;
        UpdateRequests::configure(*network);
        QObject::connect(network, &QNetworkAccessManager::finished, network, &QObject::deleteLater);
    }
    QNetworkReply* reply = network->get(UpdateRequests::get(release.url, archiveTls(settings), settings.timeout));
    reply->setReadBufferSize(kArchiveReadBufferBytes);
    const QPointer<QNetworkReply> guarded(reply);
    ArchiveTransferState state;
    state.byteLimit = settings.byteLimit;
    UpdateReplyWatch watch(reply);
    watchArchiveTransfer(watch, reply, *file, state, progress);
    // A stop may come from any thread; the abort runs on the reply's.
    const std::stop_callback onStop(settings.stop, [guarded] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [guarded] { NetworkReplies::abortUnlessEnding(guarded); },
            Qt::QueuedConnection);
    });

    auto replyWaits = qCoro(reply);
    QCoro::Task<bool> finishing = replyWaits.waitForFinished(std::chrono::milliseconds(-1));
    co_await finishing;
    watch.release();
    if (!guarded) co_return std::unexpected(UpdateError{QStringLiteral("Operation canceled")});
    const ArchiveResponse response = archiveResponseOf(*reply);
    std::expected<QString, UpdateError> outcome = settleArchive(*file, state, response, release.build);
    qCInfo(lcUpdateDownload, "archive status=%d bytes=%lld exceeded=%d accepted=%d", response.status,
           static_cast<long long>(state.received), state.exceeded, outcome.has_value());
    co_return outcome;
}

}  // namespace qm
