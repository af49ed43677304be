#pragma once

#include <expected>
#include <optional>

#include <QHash>
#include <QString>

namespace qm {

class Clock;

// Why a piece of an upload was refused; `message` is shown to the phone as it stands.
struct RemoteUploadError {
    QString message;
};
QString describe(const RemoteUploadError& error);

// Files the phones send in numbered base64 pieces, written in order into private files
// under one root and recorded once complete. Main thread.
class RemoteUploadStore {
public:
    struct File {
        QString path;
        QString name;
        QString mimeType;
    };

    // Creates the root when needed and sweeps leftovers older than a day; never fails.
    RemoteUploadStore(QString root, Clock& clock);
    ~RemoteUploadStore();

    // The upload's identifier once this piece completed it; none while pieces are missing.
    std::expected<std::optional<QString>, RemoteUploadError> receive(const QString& uploadId,
                                                                     const std::optional<QString>& name,
                                                                     const std::optional<QString>& mimeType,
                                                                     qint64 index, qint64 count, const QString& base64);
    std::optional<File> finished(const QString& uploadId) const;

    static QString safeName(const QString& name);

private:
    struct Partial;

    const QString m_root;
    Clock& m_clock;
    QHash<QString, Partial*> m_partials;
    QHash<QString, File> m_finished;
};

}  // namespace qm
