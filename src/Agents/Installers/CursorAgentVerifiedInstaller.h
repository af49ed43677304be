#pragma once

#include <functional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "Agents/Installers/BoundedHTTPSDownload.h"
#include "Agents/Installers/CursorAgentArchivePolicy.h"
#include "Agents/Installers/CursorAgentInstallError.h"
#include "Agents/Installers/CursorAgentPackageCheck.h"
#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Core/Execution/EffectCancellationToken.h"

class QFileDevice;

// Installs the Cursor agent from the vendor's archive in one transaction that trusts
// nothing unverified: the release named by the manifest must be the reviewed one, the
// archive must carry its reviewed digest, every tar entry is judged before extraction,
// the package and its wrapper are checked, the wrapper must name the release, and only
// then is the version directory moved into place and the command links swapped, with
// rollback. Nothing it does not own is replaced; a failed step puts back what it
// changed. Await on the main thread; the file and process work runs on worker threads.
namespace qm::CursorAgentVerifiedInstaller {

inline constexpr qint64 manifestMaximumBytes = 131'072;
inline constexpr double manifestTimeoutSeconds = 20;
inline constexpr qint64 archiveMaximumBytes = 134'217'728;
inline constexpr double archiveTimeoutSeconds = 180;
inline constexpr double probeTimeoutSeconds = 20;
inline constexpr qint64 probeMaximumBytes = 16'000;

// One bounded download: the body in memory when `file` is null, else into `file`.
using Fetch = std::function<QCoro::Task<Expected<BoundedHTTPSDownload::Body>>(
    QString address, qint64 maximumBytes, QFileDevice* file, double timeoutSeconds,
    EffectCancellationTokenPtr cancellationToken)>;

// What one install works with. `build` is this computer's with the build's settings;
// tests give their own home, review and downloads.
struct InstallContext {
    QString homeDirectory;
    QString manifestURL;
    QString operatingSystem;
    QString architecture;
    CursorAgentArchivePolicy::Review review;
    ReviewedComponents components;
    Fetch fetch;
    // Called on the worker thread just before each command link is swapped, with its
    // path; empty in the application. Tests act there between two swaps.
    std::function<void(const QString& destination)> beforeLinkSwap;

    static InstallContext build(QString homeDirectory);
};

// Every outcome as an install result; the side effect may always have started.
QCoro::Task<TerminalAgentInstaller::InstallResult> install(EffectCancellationTokenPtr cancellationToken,
                                                           InstallContext context);
// The whole transaction, or its one error after the cleanup that applies.
QCoro::Task<Expected<void>> installVerified(InstallContext context, EffectCancellationTokenPtr cancellationToken);

}  // namespace qm::CursorAgentVerifiedInstaller
