#include "Remote/Uploads/RemoteUploadStore.h"

#include <cstring>

#include <QList>

#include "Foundation/Json/StoredJson.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/StrictBase64.h"
#include "Foundation/Text/UnicodeCategories.h"
#include "Foundation/Text/UnicodeText.h"
#include "Remote/Uploads/RemoteUploadFiles.h"

namespace qm {

QM_LOGGING_CATEGORY(lcRemoteUploads, "remote-uploads")

namespace {

const QString kUploadIdInvalid = QStringLiteral("That upload id isn't valid.");
const QString kUploadPieceInvalid = QStringLiteral("That file piece isn't valid.");
const QString kUploadPieceMissing = QStringLiteral("A piece of the file went missing. Send it again.");
const QString kUploadOverLimit = QStringLiteral("That file is over the 100 MB limit.");
const QString kUploadDefaultMimeType = QStringLiteral("application/octet-stream");
const QString kUploadDefaultName = QStringLiteral("file");
constexpr qint64 kUploadLeftoverAge = 86400;
// The longest file name the file system takes, in bytes.
constexpr qsizetype kUploadLongestName = 255;

std::unexpected<RemoteUploadError> uploadRefusal(const QString& message) {
    return std::unexpected(RemoteUploadError{message});
}

std::unexpected<RemoteUploadError> uploadRefusal(const FileSystemError& error) {
    return std::unexpected(RemoteUploadError{describe(error)});
}

constexpr char kUploadBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A piece as sent: its text in bytes, and what that decodes to, read from the text alone so
// that the size limit holds before anything is decoded.
struct EncodedUploadPiece {
    QByteArray text;
    qint64 decodedLength = 0;
};

// None unless the text is standard base64, padded, without spaces or other letters.
std::optional<EncodedUploadPiece> encodedUploadPiece(const QString& base64) {
    const qsizetype size = base64.size();
    if (size % 4 != 0) return std::nullopt;
    qsizetype padding = 0;
    if (size > 0 && base64[size - 1] == u'=') padding = base64[size - 2] == u'=' ? 2 : 1;
    // Anything outside Latin-1 turns into "?", which the alphabet refuses like the rest.
    QByteArray text = base64.toLatin1();
    if (qsizetype(std::strspn(text.constData(), kUploadBase64Alphabet)) != size - padding) return std::nullopt;
    return EncodedUploadPiece{std::move(text), qint64(size / 4) * 3 - padding};
}

bool keepsInUploadName(char32_t c) {
    return UnicodeCategories::isAlphanumeric(c) || c == U'.' || c == U'-' || c == U'_' || c == U' ';
}

// The last component of the name read as a path, a trailing "/" ignored.
QStringView lastUploadNameComponent(QStringView name) {
    while (name.endsWith(u'/')) name.chop(1);
    return name.sliced(name.lastIndexOf(u'/') + 1);
}

// At most `characters` user-perceived characters and `bytes` bytes of UTF-8, cut between characters.
QString cappedUploadName(const QString& name, qsizetype characters, qsizetype bytes) {
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(name);
    qsizetype end = 0;
    qsizetype used = 0;
    while (end < characters && end + 1 < boundaries.size()) {
        used += QStringView(name).sliced(boundaries[end], boundaries[end + 1] - boundaries[end]).toUtf8().size();
        if (used > bytes) break;
        ++end;
    }
    return name.first(boundaries[end]);
}

}  // namespace

QString describe(const RemoteUploadError& error) { return error.message; }

RemoteUploadStore::RemoteUploadStore(QString root, Clock& clock) : m_root(std::move(root)), m_clock(clock) {
    auto prepared = RemoteUploadFiles::prepareRoot(m_root);
    // Not fatal: every piece opens the root again and reports why it cannot.
    if (!prepared) qCWarning(lcRemoteUploads, "uploads folder unavailable errno=%d", prepared.error().code);
    sweep();
}

RemoteUploadStore::~RemoteUploadStore() = default;

std::expected<std::optional<QString>, RemoteUploadError> RemoteUploadStore::receive(
    const QString& uploadId, const std::optional<QString>& name, const std::optional<QString>& mimeType, qint64 index,
    qint64 count, const QString& base64) {
    if (!StoredJson::uuid(uploadId)) return uploadRefusal(kUploadIdInvalid);
    if (count < 1 || count > maximumPieces || index < 0 || index >= count) return uploadRefusal(kUploadPieceInvalid);
    const std::optional<EncodedUploadPiece> encoded = encodedUploadPiece(base64);
    if (!encoded) return uploadRefusal(kUploadPieceInvalid);

    // Everything is checked before the upload is started over or written to, so a refused
    // piece changes nothing but a dropped oversized upload.
    qint64 written = 0;
    if (index > 0) {
        const auto found = m_partials.constFind(uploadId);
        if (found == m_partials.constEnd() || found->next != index || found->count != count)
            return uploadRefusal(kUploadPieceMissing);
        written = found->bytes;
    }
    if (encoded->decodedLength > maximumBytes - written) {
        m_partials.remove(uploadId);
        return uploadRefusal(kUploadOverLimit);
    }
    const std::optional<QByteArray> piece = strictBase64Decoded(encoded->text);
    if (!piece) return uploadRefusal(kUploadPieceInvalid);

    if (index == 0) {
        auto started = start(uploadId, name, mimeType, count);
        if (!started) return std::unexpected(started.error());
    }
    Partial& partial = m_partials[uploadId];
    auto appended = RemoteUploadFiles::append(m_root, uploadId, partial.name, partial.bytes, *piece);
    if (!appended) return uploadRefusal(appended.error());
    partial.bytes += piece->size();
    partial.next = index + 1;
    if (partial.next < count) return std::optional<QString>();

    m_finished.insert(uploadId, File{pathOf(uploadId, partial.name), partial.name, partial.mimeType});
    qCInfo(lcRemoteUploads, "upload finished pieces=%lld bytes=%lld", count, partial.bytes);
    m_partials.remove(uploadId);
    return std::optional<QString>(uploadId);
}

std::optional<RemoteUploadStore::File> RemoteUploadStore::finished(const QString& uploadId) const {
    auto found = m_finished.constFind(uploadId);
    if (found == m_finished.constEnd()) return std::nullopt;
    return *found;
}

QString RemoteUploadStore::safeName(const QString& name) {
    QList<char32_t> kept;
    for (const char32_t c : lastUploadNameComponent(name).toUcs4()) kept.append(keepsInUploadName(c) ? c : U'_');
    QString cleaned = QString::fromUcs4(kept.constData(), kept.size());
    // Only the space is left of the blanks: everything else became "_".
    qsizetype from = 0;
    qsizetype to = cleaned.size();
    while (from < to && cleaned[from] == u' ') ++from;
    while (to > from && cleaned[to - 1] == u' ') --to;
    cleaned = cappedUploadName(cleaned.sliced(from, to - from), maximumNameLength, kUploadLongestName);
    if (cleaned.isEmpty() || cleaned.startsWith(u'.')) cleaned.prepend(kUploadDefaultName);
    // The prefix may push a long name past what the file system takes.
    return cappedUploadName(cleaned, maximumNameLength + kUploadDefaultName.size(), kUploadLongestName);
}

std::expected<void, RemoteUploadError> RemoteUploadStore::start(const QString& uploadId,
                                                                const std::optional<QString>& name,
                                                                const std::optional<QString>& mimeType, qint64 count) {
    // The upload starts over: whatever came of it before is dropped, even should this fail.
    m_partials.remove(uploadId);
    const QString cleaned = safeName(name.value_or(kUploadDefaultName));
    auto created = RemoteUploadFiles::createEmpty(m_root, uploadId, cleaned);
    if (!created) return uploadRefusal(created.error());
    m_partials.insert(uploadId, Partial{cleaned, mimeType.value_or(kUploadDefaultMimeType), count, 0, 0});
    return {};
}

QString RemoteUploadStore::pathOf(const QString& uploadId, const QString& name) const {
    return m_root + QLatin1Char('/') + uploadId + QLatin1Char('/') + name;
}

void RemoteUploadStore::sweep() {
    RemoteUploadFiles::removeOlderThan(m_root, m_clock.now().addSecs(-kUploadLeftoverAge));
}

}  // namespace qm
