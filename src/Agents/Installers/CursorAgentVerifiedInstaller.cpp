#include "Agents/Installers/CursorAgentVerifiedInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QUuid>

#include "Agents/Installers/BoundedHTTPSDownload.h"
#include "Agents/Installers/CursorAgentArchiveReader.h"
#include "Agents/Installers/CursorAgentCommandLinks.h"
#include "Agents/Installers/CursorAgentFileSystem.h"
#include "Agents/Installers/TerminalAgentInstallSettings.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Clock.h"

namespace qm::CursorAgentVerifiedInstaller {

namespace {

using CursorAgentArchivePolicy::PolicyError;
using Case = InstallError::Case;

const QString kArchiveName = QStringLiteral("agent-cli-package.tar.gz");
const QString kTarName = QStringLiteral("agent-cli-package.tar");

bool isCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

std::unexpected<Error> cancelled() { return std::unexpected<Error>(Cancelled{}); }

// A download's failure as the transaction reports it.
std::unexpected<Error> downloadFailure(const Error& error, const EffectCancellationTokenPtr& token) {
    if (isCancelled(token) || std::holds_alternative<Cancelled>(error)) return cancelled();
    return fail(Case::download, describe(error));
}

QString newName(const QString& prefix) { return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// Where the transaction stands after its refusals and the staging directory.
struct Prepared {
    QString versions;
    QString bin;
    QString versionDirectory;
    QList<LinkSnapshot> snapshots;
    QString staging;
    EntryIdentity stagingIdentity;
};

struct TemporaryLink {
    QString path;
    EntryIdentity identity;
};

Expected<Prepared> prepare(const QString& home, const QString& version) {
    const auto local = ensureSafeDirectoryChain(home, {QStringLiteral(".local")});
    if (!local) return std::unexpected(local.error());
    const auto share = ensureSafeDirectoryChain(*local, {QStringLiteral("share")});
    if (!share) return std::unexpected(share.error());
    const auto agent = ensureSafeDirectoryChain(*share, {QStringLiteral("cursor-agent")});
    if (!agent) return std::unexpected(agent.error());
    const auto versions = ensureSafeDirectoryChain(*agent, {QStringLiteral("versions")});
    if (!versions) return std::unexpected(versions.error());
    const auto bin = ensureSafeDirectoryChain(*local, {QStringLiteral("bin")});
    if (!bin) return std::unexpected(bin.error());

    Prepared prepared{*versions, *bin, *versions + u'/' + version, {}, {}, {}};
    if (entryExists(prepared.versionDirectory)) return fail(Case::existingVersion, version);
    for (const char* command : {"cursor-agent", "agent"}) {
        const auto snapshot = snapshotLink(*bin + u'/' + QLatin1String(command), home);
        if (!snapshot) return std::unexpected(snapshot.error());
        prepared.snapshots.append(*snapshot);
    }

    prepared.staging = *versions + u'/' + newName(QStringLiteral(".quillmere-staging-"));
    const QByteArray staging = QFile::encodeName(prepared.staging);
    if (::mkdir(staging.constData(), 0700) != 0)
        return std::unexpected<Error>(systemError(QStringLiteral("Could not create ") + prepared.staging, errno));
    if (::chmod(staging.constData(), 0700) != 0)
        return std::unexpected<Error>(systemError(QStringLiteral("Could not protect ") + prepared.staging, errno));
    const std::optional<EntryIdentity> identity = entryIdentity(prepared.staging);
    if (!identity) return fail(Case::packageLayout, prepared.staging);
    prepared.stagingIdentity = *identity;
    return prepared;
}

void removeTemporaryLinks(const QList<TemporaryLink>& links) {
    for (const TemporaryLink& link : links) removeSymlinkIfIdentityMatches(link.path, link.identity);
}

// Steps from the verified download to the swapped links; the staging directory and
// the temporary links are removed on every way out.
Expected<void> finish(const Prepared& prepared, const QString& home, const QString& version, const QString& digest,
                      const ReviewedComponents& components, const std::function<void(const QString&)>& beforeLinkSwap,
                      const EffectCancellationTokenPtr& token) {
    QList<TemporaryLink> temporaryLinks;
    const auto cleanUp = [&] {
        removeTemporaryLinks(temporaryLinks);
        removeTreeIfIdentityMatches(prepared.staging, prepared.stagingIdentity);
    };
    const auto failed = [&](Error error) {
        cleanUp();
        return std::unexpected<Error>(std::move(error));
    };

    if (isCancelled(token)) return failed(Cancelled{});
    const QString archive = prepared.staging + u'/' + kArchiveName;
    const auto actual = sha256(archive);
    if (!actual) return failed(actual.error());
    if (*actual != digest) return failed(PolicyError::archiveDigestMismatch);

    if (isCancelled(token)) return failed(Cancelled{});
    const QString tar = prepared.staging + u'/' + kTarName;
    if (auto unzipped = boundedGunzip(archive, tar, token); !unzipped) return failed(unzipped.error());
    if (isCancelled(token)) return failed(Cancelled{});
    const auto entries = parseTar(tar);
    if (!entries) return failed(entries.error());
    if (isCancelled(token)) return failed(Cancelled{});
    if (auto judged = CursorAgentArchivePolicy::validateArchiveEntries(*entries); !judged)
        return failed(judged.error());

    const QString extracted = prepared.staging + QStringLiteral("/extracted");
    if (::mkdir(QFile::encodeName(extracted).constData(), 0700) != 0)
        return failed(systemError(QStringLiteral("Could not create ") + extracted, errno));
    if (auto extraction = extractTar(tar, extracted, token); !extraction) return failed(extraction.error());

    if (isCancelled(token)) return failed(Cancelled{});
    if (auto tree = validateExtractedTree(extracted); !tree) return failed(tree.error());
    if (auto package = verifyPackage(extracted, components); !package) return failed(package.error());
    if (isCancelled(token)) return failed(Cancelled{});
    const auto probe = BoundedProcessRunner::runBlocking(
        extracted + QStringLiteral("/cursor-agent"), {QStringLiteral("--version")}, probeTimeoutSeconds,
        probeMaximumBytes, std::nullopt, {{QStringLiteral("PATH"), toolPath}}, std::nullopt, token);
    if (probe.cancelled) return failed(Cancelled{});
    if (!TerminalAgentInstaller::isCleanRun(probe) || probe.standardOutput.trimmed() != version)
        return failed(InstallError{Case::packageLayout, QStringLiteral("cursor-agent --version")});

    const QString target = prepared.versionDirectory + QStringLiteral("/cursor-agent");
    for (qsizetype i = 0; i < prepared.snapshots.size(); ++i) {
        const QString path = prepared.bin + u'/' + newName(QStringLiteral(".quillmere-link-"));
        if (!QFile::link(target, path))
            return failed(SystemError{QStringLiteral("Could not create the command link ") + path});
        const std::optional<EntryIdentity> identity = entryIdentity(path);
        if (!identity) return failed(InstallError{Case::link, path});
        temporaryLinks.append({path, *identity});
    }
    if (isCancelled(token)) return failed(Cancelled{});
    if (renameExclusive(extracted, prepared.versionDirectory) != 0)
        return failed(systemError(QStringLiteral("Could not move the package to ") + prepared.versionDirectory, errno));
    const std::optional<EntryIdentity> versionIdentity = entryIdentity(prepared.versionDirectory);
    if (!versionIdentity) return failed(InstallError{Case::packageLayout, prepared.versionDirectory});

    QList<LinkChange> changes;
    std::optional<Error> taken;
    for (qsizetype i = 0; i < prepared.snapshots.size() && !taken; ++i) {
        const LinkSnapshot& stored = prepared.snapshots[i];
        const QString& destination = stored.destination;
        if (beforeLinkSwap) beforeLinkSwap(destination);
        if (isCancelled(token)) {
            taken = Cancelled{};
            break;
        }
        const auto again = snapshotLink(destination, home);
        if (!again || *again != stored) {
            taken = again ? Error(InstallError{Case::link, destination}) : again.error();
            break;
        }
        const auto retired = quarantineExistingLink(stored, home);
        if (!retired) {
            taken = retired.error();
            break;
        }
        changes.append({stored, *retired, temporaryLinks[i].identity});
        if (renameExclusive(temporaryLinks[i].path, destination) != 0 ||
            entryIdentity(destination) != temporaryLinks[i].identity)
            taken = InstallError{Case::link, destination};
    }
    if (taken) {
        if (rollbackLinks(changes)) {
            removeTreeIfIdentityMatches(prepared.versionDirectory, *versionIdentity);
            return failed(*taken);
        }
        QStringList retiredEntries;
        for (const LinkChange& change : changes)
            if (change.retiredEntry) retiredEntries.append(*change.retiredEntry);
        // The version directory stays: a command link may point into it.
        return failed(InstallError{
            Case::linkRecovery, retiredEntries.isEmpty() ? prepared.bin : retiredEntries.join(QStringLiteral(", "))});
    }

    for (const LinkChange& change : changes) {
        if (!change.retiredEntry || !change.snapshot.identity) continue;
        if (entryIdentity(*change.retiredEntry) != change.snapshot.identity) continue;
        if (readLink(*change.retiredEntry) != change.snapshot.previousTarget) continue;
        removeSymlinkIfIdentityMatches(*change.retiredEntry, *change.snapshot.identity);
    }
    cleanUp();
    return {};
}

QCoro::Task<Expected<BoundedHTTPSDownload::Body>> boundedDownload(QString address, qint64 maximumBytes,
                                                                  QFileDevice* file, double timeoutSeconds,
                                                                  EffectCancellationTokenPtr token) {
    BoundedHTTPSDownload download(Clock::system(), std::move(address), maximumBytes, file, std::move(token));
    auto running = download.run(timeoutSeconds);
    co_return co_await running;
}

}  // namespace

InstallContext InstallContext::build(QString homeDirectory) {
    return {std::move(homeDirectory),
            QStringLiteral("https://") + TerminalAgentInstallSettings::cursorWebHost() + QStringLiteral("/install"),
            TerminalAgentInstallSettings::cursorOperatingSystem(),
            TerminalAgentInstallSettings::cursorArchitecture(),
            CursorAgentArchivePolicy::Review::build(),
            ReviewedComponents::build(),
            boundedDownload,
            {}};
}

QCoro::Task<Expected<void>> installVerified(InstallContext context, EffectCancellationTokenPtr cancellationToken) {
    if (isCancelled(cancellationToken)) co_return cancelled();
    const QString home = QDir::cleanPath(context.homeDirectory);
    if (!home.startsWith(u'/') || home == QLatin1String("/")) co_return fail(Case::unsafeHome);

    auto fetchingManifest =
        context.fetch(context.manifestURL, manifestMaximumBytes, nullptr, manifestTimeoutSeconds, cancellationToken);
    const Expected<BoundedHTTPSDownload::Body> manifest = co_await fetchingManifest;
    if (!manifest) co_return downloadFailure(manifest.error(), cancellationToken);
    if (isCancelled(cancellationToken)) co_return cancelled();
    const auto version = CursorAgentArchivePolicy::version(manifest->bytes, context.review);
    if (!version) co_return fail(version.error());
    const std::optional<QString> digest = CursorAgentArchivePolicy::approvedArchiveSHA256(
        *version, context.operatingSystem, context.architecture, context.review);
    if (!digest) co_return fail(PolicyError::unreviewedArchive);
    const auto address =
        CursorAgentArchivePolicy::archiveURL(*version, context.operatingSystem, context.architecture, context.review);
    if (!address) co_return fail(address.error());

    const QString release = *version;
    auto preparing = WorkerThread::run<Expected<Prepared>>([home, release] { return prepare(home, release); });
    const Expected<Prepared> prepared = co_await preparing;
    if (!prepared) co_return std::unexpected(prepared.error());

    const Prepared staged = *prepared;
    const auto discardStaging = [staged] {
        return WorkerThread::run<bool>(
            [staged] { return removeTreeIfIdentityMatches(staged.staging, staged.stagingIdentity); });
    };
    QFile archive(staged.staging + u'/' + kArchiveName);
    if (!archive.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const Error error = SystemError{archive.errorString()};
        auto discarding = discardStaging();
        co_await discarding;
        co_return downloadFailure(error, cancellationToken);
    }
    auto fetchingArchive = context.fetch(address->toString(QUrl::FullyEncoded), archiveMaximumBytes, &archive,
                                         archiveTimeoutSeconds, cancellationToken);
    const Expected<BoundedHTTPSDownload::Body> downloaded = co_await fetchingArchive;
    archive.close();
    if (!downloaded) {
        auto discarding = discardStaging();
        co_await discarding;
        co_return downloadFailure(downloaded.error(), cancellationToken);
    }

    const QString approved = *digest;
    auto finishing =
        WorkerThread::run<Expected<void>>([staged, home, release, approved, components = context.components,
                                           beforeLinkSwap = context.beforeLinkSwap, cancellationToken] {
            return finish(staged, home, release, approved, components, beforeLinkSwap, cancellationToken);
        });
    co_return co_await finishing;
}

QCoro::Task<TerminalAgentInstaller::InstallResult> install(EffectCancellationTokenPtr cancellationToken,
                                                           InstallContext context) {
    TerminalAgentInstaller::InstallResult result;
    result.sideEffectMayHaveStarted = true;
    if (isCancelled(cancellationToken)) {
        result.cancelled = true;
        co_return result;
    }
    auto installing = installVerified(std::move(context), cancellationToken);
    const Expected<void> outcome = co_await installing;
    if (outcome) {
        result.succeeded = true;
        result.exitCode = 0;
    } else if (std::holds_alternative<Cancelled>(outcome.error())) {
        result.cancelled = true;
    } else {
        const auto* install = std::get_if<InstallError>(&outcome.error());
        result.timedOut = install && install->kind == Case::timedOut;
        result.launchError = describe(outcome.error());
    }
    co_return result;
}

}  // namespace qm::CursorAgentVerifiedInstaller
