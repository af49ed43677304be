#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "Core/Execution/BoundFilesystemEntry.h"

// Reads of an object bound earlier. Each read opens the canonical path without
// following a final link (and without blocking on what it finds there) and reads
// only when the opened object is still the bound one; otherwise it answers
// `changed`. Synchronous and blocking: call off the main thread.
namespace qm::BoundFilesystemRead {

struct TextOutcome {
    enum class Case { text, failed, changed, notReadableText };
    Case kind = Case::changed;
    // The file's content for `text`, the reason for `failed`, empty otherwise.
    QString value;

    friend bool operator==(const TextOutcome&, const TextOutcome&) = default;
};

struct DirectoryOutcome {
    enum class Case { entries, failed, changed };
    Case kind = Case::changed;
    QStringList entries;
    QString reason;  // for `failed`

    friend bool operator==(const DirectoryOutcome&, const DirectoryOutcome&) = default;
};

// An empty path is the home folder; "~" is expanded, a relative path is taken
// from the working directory, and links are resolved. Nothing when the path does
// not name an object of `kind`, or holds a NUL.
std::optional<BoundFilesystemEntry> bind(const QString& path, BoundFilesystemEntry::Kind kind);

// Valid UTF-8 up to `maximumBytes` (a file of exactly that size is read).
TextOutcome readText(const BoundFilesystemEntry& entry, qint64 maximumBytes);

// The visible names (not starting with "."), sorted; at most `maximumEntries` of
// the first `maximumEntries` + 1 names the system lists.
DirectoryOutcome listDirectory(const BoundFilesystemEntry& entry, qint64 maximumEntries);

}  // namespace qm::BoundFilesystemRead
