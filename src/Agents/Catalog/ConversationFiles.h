#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// How the catalog reads the agents' files: regular files only, never through a link,
// never waiting on a FIFO or a device, and never more than a cap. Blocking; call off
// the main thread.
namespace qm::ConversationFiles {

struct Candidate {
    QString path;
    QDateTime modified;
};

// The path's modification time; the distant past when it cannot be read.
QDateTime modifiedAt(const QString& path);
// The folder's regular files with `extension` (exact case), hidden ones skipped,
// newest first, at most `limit`; a date that cannot be read sorts last.
QList<Candidate> newestFiles(const QString& folder, const QString& extension, qsizetype limit);
// The lines of the file's first `maximumBytes`, empty ones dropped; a last line cut by
// the cap is dropped too. Invalid UTF-8 is repaired.
QList<QByteArray> headLines(const QString& path, qsizetype maximumBytes);
// The file's first line, read in chunks until a line feed or the cap.
std::optional<QByteArray> firstLine(const QString& path, qsizetype maximumBytes);
// The first line when a line feed ends it within `maximumBytes`, or the whole file when
// it is shorter than that and has none; none for a longer first line.
std::optional<QByteArray> firstLineWithin(const QString& path, qsizetype maximumBytes);
// An open regular file's descriptor (read-only, non-blocking, never through a link,
// closed on exec); -1 when the path is anything else.
int openRegularFile(const QString& path);
// A regular file is at the path itself, by the same check as `openRegularFile`: a pipe,
// a device or a link is not, so what opens it afterwards cannot block on it.
bool isRegularFile(const QString& path);
// The whole file when it is a regular file of at most `maximumBytes`.
std::optional<QByteArray> wholeFile(const QString& path, qsizetype maximumBytes);
// The folder's visible entries (names), in listing order; directories only when asked.
QStringList entries(const QString& folder, bool directoriesOnly);
// Anything, file or folder, is at the path (a link counts as itself).
bool exists(const QString& path);

// The folder with "~" expanded, absolute, without "." and "..", links resolved.
QString normalizedFolder(const QString& folder, const QString& home);
// An identifier that can name a file of its own: not empty, and no "/", "\", "..", NUL
// or control character.
bool isSafeConversationID(const QString& id);
// 8-4-4-4-12 hexadecimal digits, either case.
bool isUuidName(const QString& name);

}  // namespace qm::ConversationFiles
