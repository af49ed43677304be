#include "Agents/Installers/CursorAgentArchivePolicy.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include "Agents/Installers/TerminalAgentInstallSettings.h"

namespace qm::CursorAgentArchivePolicy {

namespace {

const QString kArchiveTail = QStringLiteral("/${OS}/${ARCH}/agent-cli-package.tar.gz\"");
const QString kArchiveName = QStringLiteral("/agent-cli-package.tar.gz");
const QString kOwnedVersions = QStringLiteral("/.local/share/cursor-agent/versions/");
const QString kOwnedLauncher = QStringLiteral("/cursor-agent");

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isBlank(line[start])) ++start;
    while (end > start && isBlank(line[end - 1])) --end;
    return line.mid(start, end - start);
}

bool isSupportedPlatform(const QString& os, const QString& architecture, const Review& review) {
    return !review.operatingSystem.isEmpty() && os == review.operatingSystem &&
           (architecture == QLatin1String("arm64") || architecture == QLatin1String("x64"));
}

QString archivePath(const QString& version, const QString& os, const QString& architecture) {
    return QStringLiteral("/lab/") + version + u'/' + os + u'/' + architecture + kArchiveName;
}

bool isLowerHexDigest(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return pattern.match(text).hasMatch();
}

}  // namespace

QString describe(PolicyError error) {
    switch (error) {
    case PolicyError::manifestTooLarge:
        return QStringLiteral("Cursor's installer manifest exceeded Quillmere's size limit.");
    case PolicyError::manifestEncoding: return QStringLiteral("Cursor's installer manifest was not valid UTF-8 text.");
    case PolicyError::manifestTemplate:
        return QStringLiteral("Cursor's installer manifest no longer matched the reviewed archive template.");
    case PolicyError::unsafeVersion: return QStringLiteral("Cursor's manifest contained an unsafe version identifier.");
    case PolicyError::unsupportedPlatform:
        return QStringLiteral(
            "This computer's architecture is not supported by the reviewed Cursor archive installer.");
    case PolicyError::unsafeArchiveURL:
        return QStringLiteral("Cursor's archive URL was outside the reviewed HTTPS host and path.");
    case PolicyError::unreviewedArchive:
        return QStringLiteral("Cursor published a new archive that this Quillmere build has not reviewed yet.");
    case PolicyError::archiveDigestMismatch:
        return QStringLiteral("Cursor's archive did not match the complete digest reviewed by this Quillmere build.");
    case PolicyError::unsafeArchiveEntry:
        return QStringLiteral("Cursor's archive contained an unsafe path or entry type.");
    case PolicyError::archiveTooLarge:
        return QStringLiteral("Cursor's archive exceeded Quillmere's extraction limits.");
    case PolicyError::unsafeExistingLink:
        return QStringLiteral("A Cursor command path is already occupied by a file Quillmere does not own.");
    }
    return {};
}

Review Review::build() {
    return {TerminalAgentInstallSettings::cursorDownloadHost(), TerminalAgentInstallSettings::cursorOperatingSystem(),
            TerminalAgentInstallSettings::cursorArchiveSHA256Arm64(),
            TerminalAgentInstallSettings::cursorArchiveSHA256X64()};
}

bool isReleaseVersion(const QString& text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}-[A-Za-z0-9]{7,40}")));
    return pattern.match(text).hasMatch();
}

std::expected<QString, PolicyError> version(const QByteArray& manifest, const Review& review) {
    if (manifest.size() > manifestMaximumBytes) return std::unexpected(PolicyError::manifestTooLarge);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(manifest);
    if (decoder.hasError() || text.contains(QChar(0))) return std::unexpected(PolicyError::manifestEncoding);

    const QString head = QStringLiteral("DOWNLOAD_URL=\"https://") + review.downloadHost + QStringLiteral("/lab/");
    QStringList candidates;
    qsizetype start = 0;
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at < text.size() && !isLineBreak(text[at])) continue;
        const QString line = trimmedBlanks(text.mid(start, at - start));
        start = at + 1;
        if (!line.startsWith(head) || !line.endsWith(kArchiveTail)) continue;
        const qsizetype length = line.size() - head.size() - kArchiveTail.size();
        candidates.append(length > 0 ? line.mid(head.size(), length) : QString());
    }
    if (candidates.size() != 1) return std::unexpected(PolicyError::manifestTemplate);
    if (!isReleaseVersion(candidates.front())) return std::unexpected(PolicyError::unsafeVersion);
    return candidates.front();
}

std::expected<QUrl, PolicyError> archiveURL(const QString& version, const QString& os, const QString& architecture,
                                            const Review& review) {
    if (!isReleaseVersion(version)) return std::unexpected(PolicyError::unsafeVersion);
    if (!isSupportedPlatform(os, architecture, review)) return std::unexpected(PolicyError::unsupportedPlatform);
    const QString address = QStringLiteral("https://") + review.downloadHost + archivePath(version, os, architecture);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !archiveURLIsAllowed(address, version, os, architecture, review))
        return std::unexpected(PolicyError::unsafeArchiveURL);
    return url;
}

std::optional<QString> approvedArchiveSHA256(const QString& version, const QString& os, const QString& architecture,
                                             const Review& review) {
    if (version != reviewedRelease || !isSupportedPlatform(os, architecture, review)) return std::nullopt;
    const QString& digest =
        architecture == QLatin1String("arm64") ? review.arm64ArchiveSHA256 : review.x64ArchiveSHA256;
    // An empty or malformed setting reviews nothing.
    if (!isLowerHexDigest(digest)) return std::nullopt;
    return digest;
}

bool archiveURLIsAllowed(const QString& address, const QString& expectedVersion, const QString& os,
                         const QString& architecture, const Review& review) {
    if (!address.startsWith(QLatin1String("https://"))) return false;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || review.downloadHost.isEmpty() || url.host() != review.downloadHost) return false;
    // QUrl lower-cases the host: the written one must be the reviewed one as well.
    if (!address.startsWith(QStringLiteral("https://") + review.downloadHost + u'/')) return false;
    if (url.port() != -1 || !url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return false;
    if (!isReleaseVersion(expectedVersion) || !isSupportedPlatform(os, architecture, review)) return false;
    return url.path(QUrl::FullyDecoded) == archivePath(expectedVersion, os, architecture);
}

bool archivePathIsAllowed(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0))) return false;
    if (path.toUtf8().size() > maximumPathBytes) return false;
    const QString body = path.endsWith(u'/') ? path.chopped(1) : path;
    if (body.isEmpty() || body.endsWith(u'/')) return false;
    const QStringList segments = body.split(u'/');
    if (segments.front() != topLevelDirectory) return false;
    return std::none_of(segments.begin(), segments.end(), [](const QString& segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

std::expected<void, PolicyError> validateArchiveEntries(const QList<ArchiveEntry>& entries) {
    using Type = ArchiveEntry::EntryType;
    if (entries.isEmpty() || entries.size() > maximumEntries) return std::unexpected(PolicyError::archiveTooLarge);
    QSet<QString> seen;
    std::int64_t total = 0;
    bool hasLauncher = false;
    for (const ArchiveEntry& entry : entries) {
        if (entry.size < 0 || !archivePathIsAllowed(entry.path))
            return std::unexpected(PolicyError::unsafeArchiveEntry);
        const QString key = entry.path.endsWith(u'/') ? entry.path.chopped(1) : entry.path;
        if (seen.contains(key)) return std::unexpected(PolicyError::unsafeArchiveEntry);
        seen.insert(key);
        switch (entry.type) {
        case Type::directory:
            if (entry.size != 0) return std::unexpected(PolicyError::unsafeArchiveEntry);
            break;
        case Type::regular:
            if (__builtin_add_overflow(total, entry.size, &total) || total > maximumRegularFileBytes)
                return std::unexpected(PolicyError::archiveTooLarge);
            if (entry.path == launcherEntry) hasLauncher = true;
            break;
        case Type::symbolicLink:
        case Type::hardLink:
        case Type::other: return std::unexpected(PolicyError::unsafeArchiveEntry);
        }
    }
    if (!hasLauncher) return std::unexpected(PolicyError::unsafeArchiveEntry);
    return {};
}

bool existingLinkTargetIsOwned(const QString& target, const QString& homePath) {
    if (!target.startsWith(u'/') || !homePath.startsWith(u'/')) return false;
    const QString resolved = QDir::cleanPath(target);
    const QString prefix = QDir::cleanPath(homePath) + kOwnedVersions;
    if (!resolved.startsWith(prefix) || !resolved.endsWith(kOwnedLauncher)) return false;
    const qsizetype length = resolved.size() - prefix.size() - kOwnedLauncher.size();
    const QString version = length > 0 ? resolved.mid(prefix.size(), length) : QString();
    return !version.contains(u'/') && isReleaseVersion(version);
}

}  // namespace qm::CursorAgentArchivePolicy
