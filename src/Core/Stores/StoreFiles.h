#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

// Small helpers shared by the local JSON stores: their date and count forms,
// and what happens to a file that no longer decodes.
namespace qm::StoreFiles {

// Points in time are stored as seconds, with fraction, since 2001-01-01 00:00:00 UTC.
double storedSeconds(const QDateTime& when);
std::optional<QDateTime> dateFromStoredSeconds(const QJsonValue& value);

// A JSON integer: 3 and 3.0 read, 3.5, "3" and true do not.
std::optional<qint64> wholeNumber(const QJsonValue& value);

// Store files sit in the support folder. The folder above it is the user's own
// and is taken as the system resolves it; below it private files are reached
// without following links (see LocalDataProtection).
QString trustedRootOf(const QString& path);

// Far above what any of these stores writes.
inline constexpr qint64 maximumFileBytes = qint64(16) << 20;

enum class ReadResult { read, missing, unreadable };
// The file's bytes, read as LocalDataProtection reads a store's file: no link followed,
// only a regular file of at most maximumFileBytes, never blocking on a FIFO or device.
// `status` tells a missing file from one that could not be read.
std::optional<QByteArray> readFile(const QString& path, ReadResult* status = nullptr);

// Renames a damaged file to "<name>.<label>-<UTC time>" beside itself (then -2,
// -3...), never over another file, so the next write cannot destroy what may
// still be recovered by hand. The new path, or nothing when it could not be
// moved; errno then says why.
std::optional<QString> setAside(const QString& path, const QDateTime& now,
                                const QString& label = QStringLiteral("damaged"));

}  // namespace qm::StoreFiles
