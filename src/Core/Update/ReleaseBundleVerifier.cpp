#include "Core/Update/ReleaseBundleVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include "Core/Execution/WorkerThread.h"
#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"
#include "Core/Update/BundleManifestFiles.h"
#include "Core/Update/UpdateRelease.h"
#include "Foundation/Files/UniqueDescriptor.h"

namespace qm::ReleaseBundleVerifier {

namespace {

using Outcome = std::expected<void, UpdateError>;

const QString notRegularDirectoryMessage = QStringLiteral("The staged release is not a regular app directory.");
const QString invalidResourceMessage =
    QStringLiteral("The staged release has an invalid executable or Computer Control resource.");
const QString daemonSignatureMessage =
    QStringLiteral("The staged Computer Control component no longer has Quillmere's valid signature.");
const QString publisherMessage =
    QStringLiteral("The staged release's signed manifest names another publisher than Quillmere.");
const QString capabilitiesMessage = QStringLiteral(
    "The staged release's signed manifest does not grant the microphone and app control a Quillmere release has.");
const QString metadataMessage = QStringLiteral("The staged app does not exactly match the verified release metadata.");

constexpr qint64 maximumManifestBytes = 8 * 1024 * 1024;
constexpr qint64 signatureBytes = 64;
constexpr qsizetype publicKeyBytes = 32;

std::unexpected<UpdateError> failure(const QString& message) { return std::unexpected(UpdateError{message}); }

// A file the layout requires could not be read: the system's reason, with the path
// inside the bundle (never the bundle's own place, which may lie in the user's home).
std::unexpected<UpdateError> fileSystemFailure(const QString& relativePath, int error) {
    return failure(QStringLiteral("The staged release's %1 could not be read: %2.")
                       .arg(relativePath, QString::fromLocal8Bit(std::strerror(error))));
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool signedBy(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes) return false;
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        size_t(publicKey.size())));
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

// The bundle folder, opened without following a link, so that every later check reads
// the same folder.
std::expected<UniqueDescriptor, UpdateError> openBundle(const QString& bundlePath) {
    const QByteArray path = QFile::encodeName(bundlePath);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) return fileSystemFailure(QStringLiteral("folder"), errno);
    if (!S_ISDIR(status.st_mode)) return failure(notRegularDirectoryMessage);
    UniqueDescriptor bundle(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (bundle.get() < 0) return failure(notRegularDirectoryMessage);
    return bundle;
}

Outcome checkLayout(int bundle) {
    const QString regularFiles[] = {BundleInfo::infoPath, BundleInfo::executablePath, BundleInfo::daemonPath};
    struct stat statuses[3]{};
    for (int index = 0; index < 3; ++index) {
        const QByteArray name = QFile::encodeName(regularFiles[index]);
        if (::fstatat(bundle, name.constData(), &statuses[index], AT_SYMLINK_NOFOLLOW) != 0)
            return fileSystemFailure(regularFiles[index], errno);
    }
    for (const struct stat& status : statuses)
        if (!S_ISREG(status.st_mode)) return failure(invalidResourceMessage);
    for (const QString& program : {BundleInfo::executablePath, BundleInfo::daemonPath}) {
        if (::faccessat(bundle, QFile::encodeName(program).constData(), X_OK, AT_EACCESS) != 0)
            return failure(invalidResourceMessage);
    }
    for (const QString& present : {BundleInfo::controlPolicyPath, BundleInfo::desktopPolicyPath}) {
        struct stat status {};
        if (::fstatat(bundle, QFile::encodeName(present).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return failure(invalidResourceMessage);
    }
    return {};
}

// The manifest, once one pinned key has signed its exact bytes and an exact walk of the
// bundle matches it.
std::expected<BundleManifest::Manifest, UpdateError> signedManifest(int bundle, const ReleaseTrust& trust) {
    QList<QByteArray> keys;
    for (const QByteArray& key : trust.publicKeys)
        if (key.size() == publicKeyBytes) keys.append(key);
    if (keys.isEmpty()) return failure(signatureMessage);
    const UniqueDescriptor contents(::openat(bundle, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (contents.get() < 0) return failure(signatureMessage);
    const auto signature =
        BundleManifest::readRegularFile(contents.get(), QByteArrayLiteral("Manifest.sig"), signatureBytes);
    const auto bytes =
        BundleManifest::readRegularFile(contents.get(), QByteArrayLiteral("Manifest.json"), maximumManifestBytes);
    if (!signature || !bytes) return failure(signatureMessage);
    const bool signedByPinnedKey =
        std::ranges::any_of(keys, [&](const QByteArray& key) { return signedBy(key, *bytes, *signature); });
    if (!signedByPinnedKey) return failure(signatureMessage);
    auto manifest = BundleManifest::parse(*bytes);
    if (!manifest) return failure(signatureMessage);
    const auto found = BundleManifest::walkAt(bundle);
    if (!found || *found != manifest->entries) return failure(signatureMessage);
    return std::move(*manifest);
}

bool daemonIsListedProgram(const BundleManifest::Manifest& manifest) {
    const auto daemon = manifest.entries.constFind(BundleInfo::daemonPath);
    return daemon != manifest.entries.cend() && S_ISREG(daemon->mode) && (daemon->mode & 0111) != 0;
}

bool metadataMatches(int bundle, const BundleManifest::Identity& identity, const QString& version, qint64 build) {
    const auto bytes =
        BundleManifest::readRegularFile(bundle, QFile::encodeName(BundleInfo::infoPath), maximumInfoDictionaryBytes);
    if (!bytes) return false;
    const auto values = parseInfoDictionary(*bytes);
    if (!values) return false;
    const std::pair<const char*, QString> expected[] = {
        {"CFBundleIdentifier", BundleInfo::productionIdentifier},
        {"CFBundleName", QStringLiteral("Quillmere")},
        {"CFBundleExecutable", QStringLiteral("Quillmere")},
        {"CFBundlePackageType", QStringLiteral("APPL")},
        {"CFBundleShortVersionString", version},
    };
    for (const auto& [key, value] : expected) {
        const auto found = values->constFind(QLatin1String(key));
        if (found == values->cend() || *found != value) return false;
    }
    if (parseDecimalInteger(values->value(QStringLiteral("CFBundleVersion"))) != build) return false;
    return identity.identifier == BundleInfo::productionIdentifier && identity.version == version &&
           identity.build == build;
}

Outcome verifyOpen(int bundle, const QString& version, qint64 build, const ReleaseTrust& trust) {
    if (const auto layout = checkLayout(bundle); !layout) return layout;
    const auto manifest = signedManifest(bundle, trust);
    if (!manifest) return std::unexpected(manifest.error());
    if (!daemonIsListedProgram(*manifest)) return failure(daemonSignatureMessage);
    if (trust.publisherID.isEmpty() || manifest->identity.publisherID != trust.publisherID)
        return failure(publisherMessage);
    if (!manifest->capabilitiesGranted) return failure(capabilitiesMessage);
    if (!metadataMatches(bundle, manifest->identity, version, build)) return failure(metadataMessage);
    return {};
}

Outcome verifySignatureBlocking(const QString& bundlePath, const ReleaseTrust& trust) {
    const auto bundle = openBundle(bundlePath);
    if (!bundle) return failure(signatureMessage);
    const auto manifest = signedManifest(bundle->get(), trust);
    if (!manifest) return std::unexpected(manifest.error());
    return {};
}

// On the main thread the work moves to a thread of its own; a caller already off the
// main thread may block, so it runs there.
QCoro::Task<Outcome> offMainThread(std::function<Outcome()> work) {
    const auto* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) co_return work();
    auto running = WorkerThread::run<Outcome>(std::move(work));
    co_return co_await running;
}

}  // namespace

std::expected<void, UpdateError> verifyBlocking(const QString& bundlePath, const QString& version, qint64 build,
                                                const ReleaseTrust& trust) {
    const auto bundle = openBundle(bundlePath);
    if (!bundle) return std::unexpected(bundle.error());
    return verifyOpen(bundle->get(), version, build, trust);
}

QCoro::Task<std::expected<void, UpdateError>> verify(QString bundlePath, QString version, qint64 build,
                                                     ReleaseTrust trust) {
    auto verifying =
        offMainThread([bundlePath = std::move(bundlePath), version = std::move(version), build,
                       trust = std::move(trust)] { return verifyBlocking(bundlePath, version, build, trust); });
    co_return co_await verifying;
}

QCoro::Task<std::expected<void, UpdateError>> verifySignature(QString bundlePath, ReleaseTrust trust) {
    auto verifying = offMainThread([bundlePath = std::move(bundlePath), trust = std::move(trust)] {
        return verifySignatureBlocking(bundlePath, trust);
    });
    co_return co_await verifying;
}

}  // namespace qm::ReleaseBundleVerifier
