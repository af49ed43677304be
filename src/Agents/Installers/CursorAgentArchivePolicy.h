#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The rules that decide which Cursor agent archive this build accepts: the release
// named by the vendor's installer manifest, its address on the download host, its
// reviewed digest, the entries of its listing and whether an existing command link
// is one the installer made. Pure functions; any thread.
namespace qm::CursorAgentArchivePolicy {

// One member of the archive, in archive order.
struct ArchiveEntry {
    enum class EntryType { regular, directory, symbolicLink, hardLink, other };

    // As stored in the archive; a directory may end in "/".
    QString path;
    EntryType type = EntryType::regular;
    // The declared data size in bytes.
    std::int64_t size = 0;

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

enum class PolicyError {
    manifestTooLarge,
    manifestEncoding,
    manifestTemplate,
    unsafeVersion,
    unsupportedPlatform,
    unsafeArchiveURL,
    unreviewedArchive,
    archiveDigestMismatch,
    unsafeArchiveEntry,
    archiveTooLarge,
    unsafeExistingLink,
};

QString describe(PolicyError error);

// What this build reviewed: the host archives come from, the operating system it
// installs for and the archive digest of the reviewed release per processor (64
// lower-case hexadecimal digits, empty when none was reviewed).
struct Review {
    QString downloadHost;
    QString operatingSystem;
    QString arm64ArchiveSHA256;
    QString x64ArchiveSHA256;

    // The values set in the build.
    static Review build();
};

inline const QString reviewedRelease = QStringLiteral("2026.07.09-a3815c0");
inline constexpr qsizetype manifestMaximumBytes = 131'072;
inline constexpr qsizetype maximumEntries = 4'096;
inline constexpr qsizetype maximumPathBytes = 512;
inline constexpr std::int64_t maximumRegularFileBytes = 536'870'912;
inline const QString topLevelDirectory = QStringLiteral("dist-package");
inline const QString launcherEntry = QStringLiteral("dist-package/cursor-agent");

// A date, a hyphen and a build tag of 7 to 40 ASCII letters or digits.
bool isReleaseVersion(const QString& text);

// The release named by the manifest's one download line.
std::expected<QString, PolicyError> version(const QByteArray& manifest, const Review& review = Review::build());
// The archive's address on the download host.
std::expected<QUrl, PolicyError> archiveURL(const QString& version, const QString& os, const QString& architecture,
                                            const Review& review = Review::build());
// The reviewed digest for exactly this release and platform; none means not reviewed.
std::optional<QString> approvedArchiveSHA256(const QString& version, const QString& os, const QString& architecture,
                                             const Review& review = Review::build());
// `address` as written: QUrl would lower-case a scheme in capitals.
bool archiveURLIsAllowed(const QString& address, const QString& expectedVersion, const QString& os,
                         const QString& architecture, const Review& review = Review::build());
bool archivePathIsAllowed(const QString& path);
// The whole listing, or the first reason it is refused.
std::expected<void, PolicyError> validateArchiveEntries(const QList<ArchiveEntry>& entries);
// `target` is the link's target resolved against its directory; neither is read.
bool existingLinkTargetIsOwned(const QString& target, const QString& homePath);

}  // namespace qm::CursorAgentArchivePolicy
