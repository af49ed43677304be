#include "Remote/Uploads/RemoteUploadStore.h"

#include "Foundation/Runtime/Clock.h"

namespace qm {

QString describe(const RemoteUploadError& error) { return error.message; }

RemoteUploadStore::RemoteUploadStore(QString root, Clock& clock) : m_root(std::move(root)), m_clock(clock) {}

RemoteUploadStore::~RemoteUploadStore() = default;

std::expected<std::optional<QString>, RemoteUploadError> RemoteUploadStore::receive(
    const QString& uploadId, const std::optional<QString>& name, const std::optional<QString>& mimeType, qint64 index,
    qint64 count, const QString& base64) {
    (void)uploadId;
    (void)name;
    (void)mimeType;
    (void)index;
    (void)count;
    (void)base64;
    return std::unexpected(RemoteUploadError{QStringLiteral("That file piece isn't valid.")});
}

std::optional<RemoteUploadStore::File> RemoteUploadStore::finished(const QString& uploadId) const {
    auto found = m_finished.constFind(uploadId);
    if (found == m_finished.constEnd()) return std::nullopt;
    return *found;
}

QString RemoteUploadStore::safeName(const QString& name) { return name; }

}  // namespace qm
