#include "Core/Update/UpdateInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "Core/Execution/WorkerThread.h"
#include "Core/Update/AtomicAppSwap.h"
#include "Core/Update/BundleFiles.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Core/Update/UpdateHelperScripts.h"

namespace qm {

namespace {

using InstallerResult = std::expected<void, UpdateError>;

// One install's own files: what the clean-up removes, and nothing else.
struct InstallerTransaction {
    QString folder;        // "<installed bundle's parent>/.quillmere-install-<UUID>"
    QString stagedBundle;  // the new version, then the previous one
    QString installedBundle;
    QString helperFile;  // empty until the helper is written

    QString stagedContents() const { return stagedBundle + QStringLiteral("/Contents"); }
    QString installedContents() const { return installedBundle + QStringLiteral("/Contents"); }
};

UpdateError installerFileError(const QString& action, const FileSystemError& error) {
    // The system's reason without the path: these sentences are shown and logged.
    return UpdateError{
        QStringLiteral("Quillmere could not %1: %2.").arg(action, QString::fromLocal8Bit(::strerror(error.code)))};
}

QCoro::Task<void> installerCleanUp(const InstallerTransaction& transaction) {
    auto removing = WorkerThread::run<bool>([folder = transaction.folder, helper = transaction.helperFile] {
        BundleFiles::removeTree(folder);
        if (!helper.isEmpty())
            (void)::unlink(QFile::encodeName(helper).constData());  // ignored, as the clean-up's failures are
        return true;
    });
    co_await removing;
}

// Fails, after the clean-up, with `error`.
QCoro::Task<InstallerResult> installerAbandon(const InstallerTransaction& transaction, UpdateError error) {
    auto cleaning = installerCleanUp(transaction);
    co_await cleaning;
    co_return std::unexpected(std::move(error));
}

// Puts the previous contents back after a failure past the exchange.
QCoro::Task<InstallerResult> installerSwapBack(const InstallerTransaction& transaction, UpdateError error) {
    if (!AtomicAppSwap::exchange(transaction.stagedContents(), transaction.installedContents())) {
        // The previous contents stay in the transaction folder; nothing is deleted.
        co_return std::unexpected(UpdateError{QStringLiteral(
            "The update helper failed and the system could not restore the previous app. The new signed app "
            "remains installed.")});
    }
    auto abandoning = installerAbandon(transaction, std::move(error));
    co_return co_await abandoning;
}

std::optional<UpdateError> installerPlaceProblem(const InstallLocations& locations, const QString& installed) {
    if (installed.isEmpty() || !QDir::isAbsolutePath(installed) || !locations.isDestination(installed))
        return UpdateError{
            QStringLiteral("Move Quillmere to %1 before installing updates.").arg(locations.placesText())};
    if (!QFileInfo(installed).isDir())
        return UpdateError{
            QStringLiteral("The installed Quillmere could not be found in %1.").arg(locations.placesText())};
    return std::nullopt;
}

// Steps up to the exchange, in the transaction folder made: the staged copy, its check
// and the catalog's last word.
QCoro::Task<InstallerResult> installerStageVerifiedCopy(const UpdateInstaller::Services& services,
                                                        const InstallerTransaction& transaction,
                                                        const QString& verifiedBundle, const UpdateRelease& release) {
    auto copying = WorkerThread::run<std::expected<void, UpdateError>>(
        [staged = transaction.stagedBundle, verifiedBundle]() -> InstallerResult {
            if (auto copied = BundleFiles::copyTree(verifiedBundle, staged); !copied)
                return std::unexpected(
                    installerFileError(QStringLiteral("copy the update for installing"), copied.error()));
            return {};
        });
    if (auto copied = co_await copying; !copied) co_return copied;

    auto verifying =
        ReleaseBundleVerifier::verify(transaction.stagedBundle, release.version, release.build, services.trust);
    if (auto verified = co_await verifying; !verified) co_return verified;

    bool matches = false;
    if (services.releaseStillMatches) {
        auto checking = services.releaseStillMatches(release);
        matches = co_await checking;
    }
    if (!matches)
        co_return std::unexpected(
            UpdateError{QStringLiteral("This Quillmere release changed before it could be installed.")});
    co_return InstallerResult{};
}

UpdateError installerExchangeRefused(const QString& installedBundle) {
    if (::access(QFile::encodeName(installedBundle).constData(), W_OK) == 0)
        return UpdateError{QStringLiteral("The system could not atomically install the update on this disk.")};
    return UpdateError{QStringLiteral(
        "Quillmere is managed by another account. Reinstall the latest Quillmere once to restore automatic updates.")};
}

// Steps after the exchange: the installed check and the helper. A failure is the caller's
// to swap back.
QCoro::Task<InstallerResult> installerVerifyAndStartHelper(const UpdateInstaller::Services& services,
                                                           InstallerTransaction& transaction,
                                                           const UpdateRelease& release) {
    auto verifying =
        ReleaseBundleVerifier::verify(transaction.installedBundle, release.version, release.build, services.trust);
    if (auto verified = co_await verifying; !verified) co_return verified;

    const auto script =
        UpdateHelperScripts::write(services.locations.runtimeDirectory, QStringLiteral("quillmere-update-helper-"),
                                   UpdateHelperScripts::updateHelperText());
    if (!script) co_return std::unexpected(script.error());
    transaction.helperFile = *script;
    // Never 0: "kill 0" would signal the helper's own process group.
    const qint64 pid = services.processId > 0 ? services.processId : QCoreApplication::applicationPid();
    co_return UpdateHelperScripts::startDetached(
        services.zsh, *script,
        {QString::number(pid), transaction.stagedBundle, transaction.folder, transaction.installedBundle});
}

}  // namespace

QCoro::Task<std::expected<void, UpdateError>> UpdateInstaller::stageSwapAndRelaunch(Services services,
                                                                                    QString verifiedBundle,
                                                                                    UpdateRelease release) {
    const QString installed = QDir::cleanPath(services.installedBundle);
    if (auto problem = installerPlaceProblem(services.locations, installed)) co_return std::unexpected(*problem);

    InstallerTransaction transaction;
    transaction.folder = QFileInfo(installed).path() + QStringLiteral("/.quillmere-install-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    transaction.stagedBundle = transaction.folder + QStringLiteral("/quillmere");
    transaction.installedBundle = installed;

    // Only a folder this install made is ever removed by its clean-up.
    if (auto made = BundleFiles::makePrivateFolder(transaction.folder); !made)
        co_return std::unexpected(installerFileError(QStringLiteral("create its install folder"), made.error()));

    auto staging = installerStageVerifiedCopy(services, transaction, verifiedBundle, release);
    if (auto staged = co_await staging; !staged) {
        auto abandoning = installerAbandon(transaction, staged.error());
        co_return co_await abandoning;
    }

    if (!AtomicAppSwap::exchange(transaction.stagedContents(), transaction.installedContents())) {
        auto abandoning = installerAbandon(transaction, installerExchangeRefused(installed));
        co_return co_await abandoning;
    }

    auto finishing = installerVerifyAndStartHelper(services, transaction, release);
    if (auto finished = co_await finishing; !finished) {
        auto swapping = installerSwapBack(transaction, finished.error());
        co_return co_await swapping;
    }

    if (services.handOver) services.handOver();
    co_return InstallerResult{};
}

}  // namespace qm
