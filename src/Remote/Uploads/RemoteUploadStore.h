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

    static constexpr qint64 maximumPieces = 1000;
    static constexpr qint64 maximumBytes = 100 * 1024 * 1024;
    static constexpr qsizetype maximumNameLength = 120;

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
    // An upload whose pieces are still arriving. No file stays open between pieces: each
    // piece opens the file anew, so `bytes` is what the file must hold before the next.
    struct Partial {
        QString name;
        QString mimeType;
        qint64 count = 0;
        qint64 next = 0;
        qint64 bytes = 0;
    };

    std::expected<void, RemoteUploadError> start(const QString& uploadId, const std::optional<QString>& name,
                                                 const std::optional<QString>& mimeType, qint64 count);
    QString pathOf(const QString& uploadId, const QString& name) const;
    void sweep();

    const QString m_root;
    Clock& m_clock;
    QHash<QString, Partial> m_partials;
    QHash<QString, File> m_finished;
};

}  // namespace qm
