#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace qm {

// A file or folder bound when a tool call was authorised: its canonical path and
// the device and inode it had then, so that a later read touches that same object.
struct BoundFilesystemEntry {
    enum class Kind { regularFile, directory };

    QString canonicalPath;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Kind kind = Kind::regularFile;

    friend bool operator==(const BoundFilesystemEntry&, const BoundFilesystemEntry&) = default;

    // "regularFile" / "directory", as carried with the tool call.
    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& raw);
};

}  // namespace qm
