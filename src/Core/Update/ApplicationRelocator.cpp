#include "Core/Update/ApplicationRelocator.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "Core/Execution/WorkerThread.h"
#include "Core/Update/ApplicationRelocationPolicy.h"
#include "Core/Update/AtomicAppSwap.h"
#include "Core/Update/BundleFiles.h"
#include "Core/Update/BundleInfo.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Core/Update/UpdateHelperScripts.h"
#include "Core/Update/UpdateRelease.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcRelocation, "relocation")

namespace qm {
namespace {

// What a bundle's Info.plist says it is.
struct BundleIdentity {
    QString version;
    qint64 build = 0;
};

using Placed = std::expected<QString, UpdateError>;

const QString kInstallPrefix = QStringLiteral(".quillmere-install-");
const QString kRelocatePrefix = QStringLiteral("quillmere-relocate-");
const QString kHelperPrefix = QStringLiteral("quillmere-relocation-helper-");
constexpr mode_t kApplicationsFolderMode = 0755;

std::unexpected<UpdateError> relocationError(const QString& message) { return std::unexpected(UpdateError{message}); }

QString upperUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString parentOf(const QString& path) { return QFileInfo(path).path(); }

bool isWritable(const QString& path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

std::unexpected<UpdateError> fileSystemError(const QString& what, int error) {
    return relocationError(what.arg(QString::fromLocal8Bit(std::strerror(error))));
}

const QString kInvalidIdentity = QStringLiteral("Quillmere's application identity could not be validated.");

std::expected<BundleIdentity, UpdateError> identity(const QString& bundle) {
    const QString& invalid = kInvalidIdentity;
    const QString info = bundle + u'/' + BundleInfo::infoPath;
    struct stat listed {};
    if (::lstat(QFile::encodeName(info).constData(), &listed) != 0)
        return fileSystemError(QStringLiteral("Quillmere could not read its application identity: %1."), errno);
    if (!S_ISREG(listed.st_mode)) return relocationError(invalid);
    const auto dictionary = readInfoDictionary(info);
    if (!dictionary) return relocationError(invalid);
    if (dictionary->value(QStringLiteral("CFBundleIdentifier")) != BundleInfo::productionIdentifier)
        return relocationError(invalid);
    const auto version = dictionary->constFind(QStringLiteral("CFBundleShortVersionString"));
    const auto buildText = dictionary->constFind(QStringLiteral("CFBundleVersion"));
    if (version == dictionary->constEnd() || buildText == dictionary->constEnd()) return relocationError(invalid);
    const std::optional<qint64> build = parseDecimalInteger(*buildText);
    if (!build || *build < 1) return relocationError(invalid);
    return BundleIdentity{*version, *build};
}

std::expected<void, UpdateError> verify(const QString& bundle, const BundleIdentity& identity,
                                        const ReleaseTrust& trust) {
    return ReleaseBundleVerifier::verifyBlocking(bundle, identity.version, identity.build, trust);
}

// A folder of its own for one transaction, 0700 whatever the umask, made without parents.
std::expected<QString, UpdateError> makeTransactionFolder(const QString& parent, const QString& prefix) {
    const QString folder = parent + u'/' + prefix + upperUuid();
    if (auto made = BundleFiles::makePrivateFolder(folder); !made)
        return fileSystemError(QStringLiteral("Quillmere could not prepare its copy: %1."), made.error().code);
    return folder;
}

std::expected<void, UpdateError> copyBundle(const QString& source, const QString& staged) {
    auto copied = BundleFiles::copyTree(source, staged);
    if (copied) return {};
    // The source was verified a moment ago: only a change since leaves anything else in it.
    if (copied.error().code == EINVAL)
        return relocationError(
            QStringLiteral("Quillmere could not copy itself: it holds an item that is neither a file nor a folder."));
    return fileSystemError(QStringLiteral("Quillmere could not copy itself: %1."), copied.error().code);
}

// `path` and any missing parent, each one made here with exactly `mode` whatever the
// umask; a folder already there, or a link to one, is no error, as with `mkdir -p`.
std::expected<void, UpdateError> makeFolders(const QString& path, mode_t mode, const QString& shownAs) {
    const auto failure = [&shownAs](int error) {
        return relocationError(QStringLiteral("Quillmere could not create the folder %1: %2.")
                                   .arg(shownAs, QString::fromLocal8Bit(std::strerror(error))));
    };
    const QString clean = QDir::cleanPath(path);
    QString prefix;
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        prefix += u'/' + part;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), mode) == 0) {
            if (::chmod(native.constData(), mode) != 0) return failure(errno);
            continue;
        }
        const int error = errno;
        struct stat existing {};
        if (error == EEXIST && ::stat(native.constData(), &existing) == 0 && S_ISDIR(existing.st_mode)) continue;
        return failure(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

Placed installFirstCopy(const QString& destination, const QString& source, const BundleIdentity& identity,
                        const ReleaseTrust& trust) {
    const auto transaction = makeTransactionFolder(parentOf(destination), kInstallPrefix);
    if (!transaction) return std::unexpected(transaction.error());
    const QString staged = *transaction + u'/' + BundleInfo::bundleFolderName;
    const auto placed = [&]() -> Placed {
        if (auto copied = copyBundle(source, staged); !copied) return std::unexpected(copied.error());
        if (auto checked = verify(staged, identity, trust); !checked) return std::unexpected(checked.error());
        // Never over something that appeared at the destination meanwhile.
        if (::renameat2(AT_FDCWD, QFile::encodeName(staged).constData(), AT_FDCWD,
                        QFile::encodeName(destination).constData(), RENAME_NOREPLACE) != 0)
            return fileSystemError(QStringLiteral("Quillmere could not move its copy into place: %1."), errno);
        if (auto checked = verify(destination, identity, trust); !checked) {
            BundleFiles::removeTree(destination);
            return std::unexpected(checked.error());
        }
        return destination;
    }();
    BundleFiles::removeTree(*transaction);
    return placed;
}

Placed replaceContents(const QString& destination, const QString& source, const BundleIdentity& identity,
                       const InstallLocations& locations, const ReleaseTrust& trust) {
    const QString parent = parentOf(destination);
    QString base = locations.temporaryDirectory;
    if (isWritable(parent)) base = parent;
    const auto transaction = makeTransactionFolder(base, kRelocatePrefix);
    if (!transaction) return std::unexpected(transaction.error());
    const QString staged = *transaction + u'/' + BundleInfo::bundleFolderName;
    const auto fail = [&](UpdateError error) -> Placed {
        BundleFiles::removeTree(*transaction);
        return std::unexpected(std::move(error));
    };
    if (auto copied = copyBundle(source, staged); !copied) return fail(copied.error());
    if (auto checked = verify(staged, identity, trust); !checked) return fail(checked.error());
    const QString stagedContents = staged + QStringLiteral("/Contents");
    const QString installedContents = destination + QStringLiteral("/Contents");
    if (!AtomicAppSwap::exchange(stagedContents, installedContents))
        return fail(UpdateError{QStringLiteral("The system could not atomically place Quillmere in %1.")
                                    .arg(locations.displayPath(parent))});
    auto checked = verify(destination, identity, trust);
    if (checked) {
        // The transaction folder now holds the previous contents.
        BundleFiles::removeTree(*transaction);
        return destination;
    }
    if (AtomicAppSwap::exchange(stagedContents, installedContents)) return fail(checked.error());
    qCWarning(lcRelocation, "event=restore_failed");
    return relocationError(
        QStringLiteral("The installed copy failed validation and the previous Quillmere could not be restored."));
}

// What is at the destination decides: nothing (a first copy), a verified copy (kept when
// at least as new, else its contents replaced) or something else (refused).
Placed placeAt(const QString& destination, const QString& source, const BundleIdentity& sourceIdentity,
               const ApplicationRelocator::Services& services) {
    const QByteArray native = QFile::encodeName(destination);
    struct stat listed {};
    if (::lstat(native.constData(), &listed) != 0) {
        if (errno != ENOENT)
            return fileSystemError(QStringLiteral("Quillmere could not look at its destination: %1."), errno);
        if (!isWritable(parentOf(destination)))
            return relocationError(QStringLiteral("The selected folder is not writable."));
        return installFirstCopy(destination, source, sourceIdentity, services.trust);
    }
    struct stat target {};
    const bool folderBehind =
        S_ISDIR(listed.st_mode) || (::stat(native.constData(), &target) == 0 && S_ISDIR(target.st_mode));
    if (!folderBehind)
        return relocationError(QStringLiteral("The selected location already contains a non-app item named %1.")
                                   .arg(BundleInfo::bundleFolderName));
    if (!S_ISDIR(listed.st_mode))
        return relocationError(QStringLiteral("The existing Quillmere is not a regular application bundle."));
    const auto existing = identity(destination);
    if (!existing) return std::unexpected(existing.error());
    if (auto checked = verify(destination, *existing, services.trust); !checked)
        return std::unexpected(checked.error());
    // The copy already there is reopened as it is.
    if (existing->build >= sourceIdentity.build) return destination;
    if (!isWritable(destination))
        return relocationError(QStringLiteral("The existing Quillmere is managed by another account."));
    return replaceContents(destination, source, sourceIdentity, services.locations, services.trust);
}

Placed installBlocking(const ApplicationRelocator::Services& services) {
    // A build tree is no bundle and has no identity to read.
    if (!services.runningBundle || services.runningBundle->isEmpty()) return relocationError(kInvalidIdentity);
    const QString source = QDir::cleanPath(*services.runningBundle);
    const auto sourceIdentity = identity(source);
    if (!sourceIdentity) return std::unexpected(sourceIdentity.error());
    if (services.runningIdentifier != BundleInfo::productionIdentifier)
        return relocationError(QStringLiteral("Only a production Quillmere build can install itself."));
    if (auto checked = verify(source, *sourceIdentity, services.trust); !checked)
        return std::unexpected(checked.error());
    const InstallLocations& locations = services.locations;
    const QString destination = ApplicationRelocator::preferredDestination(locations);
    if (destination == QDir::cleanPath(locations.userDestination())) {
        const QString folder = locations.userApplicationsFolder();
        auto made = makeFolders(folder, kApplicationsFolderMode, locations.displayPath(folder));
        if (!made) return std::unexpected(made.error());
    }
    return placeAt(destination, source, *sourceIdentity, services);
}

}  // namespace

bool ApplicationRelocator::shouldOfferRelocation(const Services& services) {
    if (!ApplicationRelocationPolicy::shouldOfferRelocation(services.runningBundle, services.runningIdentifier,
                                                            services.locations))
        return false;
    // The running bundle's path comes from the executable's, with every link resolved: a
    // home or /opt reached through a link is still where it runs.
    const QString running = QFileInfo(*services.runningBundle).canonicalFilePath();
    for (const QString& destination : {services.locations.systemDestination(), services.locations.userDestination()}) {
        const QString resolved = QFileInfo(destination).canonicalFilePath();
        if (!resolved.isEmpty() && resolved == running) return false;
    }
    return true;
}

QString ApplicationRelocator::preferredDestination(const InstallLocations& locations) {
    const QString system = QDir::cleanPath(locations.systemDestination());
    const QString user = QDir::cleanPath(locations.userDestination());
    struct stat listed {};
    if (::lstat(QFile::encodeName(system).constData(), &listed) == 0)
        return S_ISDIR(listed.st_mode) && isWritable(system) ? system : user;
    struct stat root {};
    const QString systemRoot = QDir::cleanPath(locations.systemRoot);
    const bool rootIsFolder = ::stat(QFile::encodeName(systemRoot).constData(), &root) == 0 && S_ISDIR(root.st_mode);
    return rootIsFolder && isWritable(systemRoot) ? system : user;
}

QCoro::Task<std::expected<QString, UpdateError>> ApplicationRelocator::installCurrentApplication(Services services) {
    // Copies and walks of the whole bundle: never on the main thread.
    auto placing = WorkerThread::run<Placed>([services = std::move(services)] { return installBlocking(services); });
    const Placed placed = co_await placing;
    if (placed)
        qCInfo(lcRelocation, "event=placed");
    else
        qCWarning(lcRelocation, "event=not_placed");
    co_return placed;
}

std::expected<void, UpdateError> ApplicationRelocator::scheduleRelaunch(const Services& services,
                                                                        const QString& destination) {
    const auto script = UpdateHelperScripts::write(services.locations.runtimeDirectory, kHelperPrefix,
                                                   UpdateHelperScripts::relocationHelperText());
    if (!script) return std::unexpected(script.error());
    auto started = UpdateHelperScripts::startDetached(
        services.zsh, *script, {QString::number(services.processId), QDir::cleanPath(destination)});
    if (!started) {
        QFile::remove(*script);
        return std::unexpected(started.error());
    }
    return {};
}

}  // namespace qm
