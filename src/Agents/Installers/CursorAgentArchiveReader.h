#pragma once

#include <chrono>
#include <cstdint>
#include <expected>

#include <QByteArray>
#include <QList>
#include <QString>

#include "Agents/Installers/CursorAgentArchivePolicy.h"
#include "Agents/Installers/CursorAgentInstallError.h"
#include "Core/Execution/EffectCancellationToken.h"

// The Cursor agent's archive from its verified gzip file to checked files on disk:
// decompressed under a size cap and a time limit, every ustar header judged before
// anything is extracted, extracted by bsdtar, and the extracted tree walked once
// more. Blocking; call from a worker thread. Paths are absolute.
namespace qm::CursorAgentVerifiedInstaller {

inline constexpr qint64 decompressedMaximumBytes = 541'075'456;
inline constexpr qint64 tarMinimumBytes = 1'024;
inline constexpr qsizetype extractedMaximumItems = 4'096;
inline constexpr double extractionTimeoutSeconds = 90;
inline constexpr qint64 extractionMaximumBytes = 32'000;
// The only PATH the archive tools are given.
inline const QString toolPath = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");

struct GunzipLimits {
    qint64 maximumBytes = decompressedMaximumBytes;
    // Of monotonic time from the start of the tool.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(120);
};

// "/usr/bin/gzip -dc" of `archive` into the new file `output`. The tool is stopped and
// reaped on every way out; a partial `output` is left for the caller to remove.
Expected<void> boundedGunzip(const QString& archive, const QString& output,
                             const EffectCancellationTokenPtr& cancellationToken, const GunzipLimits& limits = {});

// One entry per header, in archive order; member data is skipped, never read.
Expected<QList<CursorAgentArchivePolicy::ArchiveEntry>> parseTar(const QString& path);
// The header bytes [offset, offset + length): an octal number with optional spaces
// and NULs around it. The base-256 form is refused.
std::expected<std::int64_t, CursorAgentArchivePolicy::PolicyError> tarOctal(const QByteArray& header, qsizetype offset,
                                                                            qsizetype length);
// The stored checksum equals the unsigned byte sum, its own field counted as spaces.
bool tarChecksumIsValid(const QByteArray& header);
// UTF-8 up to the first NUL.
std::expected<QString, CursorAgentArchivePolicy::PolicyError> tarString(const QByteArray& header, qsizetype offset,
                                                                        qsizetype length);

// bsdtar extracts the judged tar file into the existing directory `target`, the
// top-level "dist-package" stripped.
Expected<void> extractTar(const QString& tarPath, const QString& target,
                          const EffectCancellationTokenPtr& cancellationToken);
// The arguments bsdtar is given.
QStringList extractionArguments(const QString& tarPath, const QString& target);

// Only directories and regular files, all inside `root`, within the item and size caps.
Expected<void> validateExtractedTree(const QString& root);

}  // namespace qm::CursorAgentVerifiedInstaller
