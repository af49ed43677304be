#include "Core/Update/BundleManifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "Core/Update/BundleManifestFiles.h"
#include "Core/Update/UpdateRelease.h"
#include "Foundation/Files/UniqueDescriptor.h"
#include "Foundation/Json/CanonicalJSON.h"

namespace qm::BundleManifest {

namespace {

const QString contentsFolder = QStringLiteral("Contents");
// The signed manifest's format names its two grants with these keys.
const QString microphoneGrantKey = QStringLiteral("com.apple.security.device.audio-input");
const QString appControlGrantKey = QStringLiteral("com.apple.security.automation.apple-events");

// Deeper than any real bundle; keeps a hostile tree from exhausting descriptors or stack.
constexpr int maximumDepth = 64;
constexpr qsizetype hashChunk = 256 * 1024;

UpdateError walkError(const QString& relativePath, const QString& what) {
    return UpdateError{QStringLiteral("The bundle's %1 %2.").arg(relativePath, what)};
}

UpdateError systemError(const QString& relativePath, int error) {
    return walkError(relativePath,
                     QStringLiteral("could not be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
}

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Modes that would let someone else change the file after it was checked, or run it as
// another user.
std::optional<QString> unsafeModeProblem(mode_t mode) {
    if ((mode & (S_ISUID | S_ISGID)) != 0) return QStringLiteral("has a setuid or setgid bit");
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) return QStringLiteral("is writable by group or others");
    return std::nullopt;
}

std::expected<QByteArray, UpdateError> sha256Of(int directory, const char* name, const struct stat& listed,
                                                const QString& relativePath) {
    const UniqueDescriptor file(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::unexpected(systemError(relativePath, errno));
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return std::unexpected(systemError(relativePath, errno));
    if (!S_ISREG(opened.st_mode) || opened.st_ino != listed.st_ino || opened.st_dev != listed.st_dev)
        return std::unexpected(walkError(relativePath, QStringLiteral("changed while it was read")));
    // OpenSSL's digest rather than Qt's: large executables are hashed on every check.
    const std::unique_ptr<EVP_MD_CTX, DigestFree> hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(walkError(relativePath, QStringLiteral("could not be hashed")));
    QByteArray buffer(hashChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(systemError(relativePath, errno));
        if (count == 0) break;
        if (EVP_DigestUpdate(hash.get(), buffer.constData(), size_t(count)) != 1)
            return std::unexpected(walkError(relativePath, QStringLiteral("could not be hashed")));
        total += count;
    }
    if (total != opened.st_size)
        return std::unexpected(walkError(relativePath, QStringLiteral("changed while it was read")));
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        return std::unexpected(walkError(relativePath, QStringLiteral("could not be hashed")));
    digest.truncate(int(length));
    return digest.toHex();
}

struct Walk {
    QHash<QString, Entry> entries;

    std::expected<void, UpdateError> add(const QString& relativePath, Entry entry) {
        if (entries.size() >= maximumEntries)
            return std::unexpected(
                UpdateError{QStringLiteral("The bundle has more than %1 entries.").arg(maximumEntries)});
        entries.insert(relativePath, std::move(entry));
        return {};
    }

    std::expected<void, UpdateError> folder(int directory, const QString& relativePath, int depth) {
        if (depth > maximumDepth)
            return std::unexpected(walkError(relativePath, QStringLiteral("is nested too deeply")));
        const int listing = ::dup(directory);
        if (listing < 0) return std::unexpected(systemError(relativePath, errno));
        DIR* stream = ::fdopendir(listing);
        if (stream == nullptr) {
            const int error = errno;
            ::close(listing);
            return std::unexpected(systemError(relativePath, error));
        }
        std::expected<void, UpdateError> outcome;
        errno = 0;
        while (const dirent* item = ::readdir(stream)) {
            const QByteArray name(item->d_name);
            if (name == "." || name == "..") continue;
            outcome = member(directory, name, relativePath + u'/' + QString::fromUtf8(name), depth);
            if (!outcome) break;
            errno = 0;
        }
        const int error = errno;
        ::closedir(stream);
        if (outcome && error != 0) return std::unexpected(systemError(relativePath, error));
        return outcome;
    }

    std::expected<void, UpdateError> member(int directory, const QByteArray& name, const QString& relativePath,
                                            int depth) {
        if (relativePath == manifestPath || relativePath == signaturePath) return {};
        struct stat status {};
        if (::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(systemError(relativePath, errno));
        if (S_ISLNK(status.st_mode)) return std::unexpected(walkError(relativePath, QStringLiteral("is a link")));
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            return std::unexpected(walkError(relativePath, QStringLiteral("is neither a file nor a folder")));
        if (const auto problem = unsafeModeProblem(status.st_mode))
            return std::unexpected(walkError(relativePath, *problem));
        if (S_ISREG(status.st_mode)) {
            const auto digest = sha256Of(directory, name.constData(), status, relativePath);
            if (!digest) return std::unexpected(digest.error());
            return add(relativePath, Entry{*digest, qint64(status.st_size), quint32(status.st_mode)});
        }
        const auto added = add(relativePath, Entry{{}, 0, quint32(status.st_mode)});
        if (!added) return added;
        const UniqueDescriptor child(
            ::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0) return std::unexpected(systemError(relativePath, errno));
        return folder(child.get(), relativePath, depth + 1);
    }
};

// The bundle folder itself and its "Contents" must be real folders nobody else may change.
std::expected<UniqueDescriptor, UpdateError> openFolder(int directory, const QByteArray& path, const QString& shown) {
    UniqueDescriptor folder(::openat(directory, path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return std::unexpected(walkError(shown, QStringLiteral("is not a folder")));
        return std::unexpected(systemError(shown, errno));
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return std::unexpected(systemError(shown, errno));
    if (const auto problem = unsafeModeProblem(status.st_mode)) return std::unexpected(walkError(shown, *problem));
    return folder;
}

std::expected<void, UpdateError> holdsContentsAlone(int bundle) {
    const int listing = ::dup(bundle);
    if (listing < 0) return std::unexpected(systemError(QStringLiteral("folder"), errno));
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        ::close(listing);
        return std::unexpected(systemError(QStringLiteral("folder"), errno));
    }
    std::expected<void, UpdateError> outcome;
    while (const dirent* item = ::readdir(stream)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == ".." || name == "Contents") continue;
        outcome = std::unexpected(walkError(QString::fromUtf8(name), QStringLiteral("lies outside Contents")));
        break;
    }
    ::closedir(stream);
    return outcome;
}

bool isListedPath(const QString& path) {
    if (!path.startsWith(contentsFolder + u'/')) return false;
    for (const QStringView part : QStringView(path).split(u'/'))
        if (part.isEmpty() || part == u"." || part == u"..") return false;
    return path != manifestPath && path != signaturePath;
}

std::optional<qint64> wholeNumber(const QJsonValue& value, double minimum, double maximum) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number < minimum || number > maximum || number != double(qint64(number))) return std::nullopt;
    return qint64(number);
}

std::optional<Entry> parseEntry(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject fields = value.toObject();
    if (fields.size() != 3) return std::nullopt;
    const auto mode = wholeNumber(fields.value(QStringLiteral("mode")), 0, 0xFFFF'FFFF);
    const auto size = wholeNumber(fields.value(QStringLiteral("size")), 0, 9'007'199'254'740'992.0);
    const QJsonValue digest = fields.value(QStringLiteral("sha256"));
    if (!mode || !size || !digest.isString()) return std::nullopt;
    return Entry{digest.toString().toLatin1(), *size, quint32(*mode)};
}

}  // namespace

std::expected<QByteArray, int> readRegularFile(int directory, const QByteArray& name, qint64 maximumBytes) {
    const UniqueDescriptor file(
        ::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::unexpected(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(errno);
    if (!S_ISREG(status.st_mode)) return std::unexpected(EINVAL);
    if (status.st_size > maximumBytes) return std::unexpected(EFBIG);
    QByteArray bytes;
    QByteArray buffer(hashChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(errno);
        if (count == 0) return bytes;
        if (bytes.size() + count > maximumBytes) return std::unexpected(EFBIG);
        bytes.append(buffer.constData(), count);
    }
}

std::expected<QHash<QString, Entry>, UpdateError> walk(const QString& bundlePath) {
    const auto bundle = openFolder(AT_FDCWD, QFile::encodeName(bundlePath), QStringLiteral("folder"));
    if (!bundle) return std::unexpected(bundle.error());
    return walkAt(bundle->get());
}

std::expected<QHash<QString, Entry>, UpdateError> walkAt(int bundleDirectory) {
    struct stat status {};
    if (::fstat(bundleDirectory, &status) != 0) return std::unexpected(systemError(QStringLiteral("folder"), errno));
    if (const auto problem = unsafeModeProblem(status.st_mode))
        return std::unexpected(walkError(QStringLiteral("folder"), *problem));
    const auto alone = holdsContentsAlone(bundleDirectory);
    if (!alone) return std::unexpected(alone.error());
    const auto contents = openFolder(bundleDirectory, QByteArrayLiteral("Contents"), contentsFolder);
    if (!contents) return std::unexpected(contents.error());
    Walk walk;
    const auto walked = walk.folder(contents->get(), contentsFolder, 1);
    if (!walked) return std::unexpected(walked.error());
    return std::move(walk.entries);
}

std::expected<QByteArray, UpdateError> build(const QString& bundlePath, const Identity& identity) {
    const auto entries = walk(bundlePath);
    if (!entries) return std::unexpected(entries.error());
    QJsonObject listed;
    for (auto it = entries->cbegin(); it != entries->cend(); ++it) {
        listed.insert(it.key(), QJsonObject{{QStringLiteral("mode"), qint64(it->mode)},
                                            {QStringLiteral("sha256"), QString::fromLatin1(it->sha256Hex)},
                                            {QStringLiteral("size"), it->size}});
    }
    const QJsonObject manifest{
        {QStringLiteral("format"), 1},
        {QStringLiteral("identifier"), identity.identifier},
        {QStringLiteral("teamID"), identity.publisherID},
        {QStringLiteral("version"), identity.version},
        {QStringLiteral("build"), QString::number(identity.build)},
        {QStringLiteral("entitlements"), QJsonObject{{microphoneGrantKey, true}, {appControlGrantKey, true}}},
        {QStringLiteral("entries"), listed},
    };
    auto bytes = CanonicalJSON::encode(manifest);
    if (!bytes) return std::unexpected(UpdateError{QStringLiteral("The bundle's manifest could not be written.")});
    return std::move(*bytes);
}

std::optional<Manifest> parse(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    // Only the canonical text: one object can then never be read two ways (a repeated key).
    const auto canonical = CanonicalJSON::encode(root);
    if (!canonical || *canonical != bytes) return std::nullopt;
    if (wholeNumber(root.value(QStringLiteral("format")), 1, 1) != 1) return std::nullopt;
    const QJsonValue identifier = root.value(QStringLiteral("identifier"));
    const QJsonValue publisherID = root.value(QStringLiteral("teamID"));
    const QJsonValue version = root.value(QStringLiteral("version"));
    const QJsonValue buildText = root.value(QStringLiteral("build"));
    const QJsonValue grants = root.value(QStringLiteral("entitlements"));
    const QJsonValue entries = root.value(QStringLiteral("entries"));
    if (!identifier.isString() || !publisherID.isString() || !version.isString() || !buildText.isString() ||
        !grants.isObject() || !entries.isObject())
        return std::nullopt;
    const auto buildNumber = parseDecimalInteger(buildText.toString());
    if (!buildNumber) return std::nullopt;
    Manifest manifest;
    manifest.identity = Identity{identifier.toString(), publisherID.toString(), version.toString(), *buildNumber};
    const QJsonObject granted = grants.toObject();
    manifest.capabilitiesGranted = granted.size() == 2 && granted.value(microphoneGrantKey) == QJsonValue(true) &&
                                   granted.value(appControlGrantKey) == QJsonValue(true);
    const QJsonObject listed = entries.toObject();
    if (listed.size() > maximumEntries) return std::nullopt;
    for (auto it = listed.constBegin(); it != listed.constEnd(); ++it) {
        const auto entry = parseEntry(it.value());
        if (!isListedPath(it.key()) || !entry) return std::nullopt;
        manifest.entries.insert(it.key(), *entry);
    }
    return manifest;
}

}  // namespace qm::BundleManifest
