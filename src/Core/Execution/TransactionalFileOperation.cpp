#include "Core/Execution/TransactionalFileOperation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QUuid>

#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/WorkerThread.h"

namespace qm::TransactionalFileOperation {
namespace {

const QString kUnsafePaths = QStringLiteral("The file operation requires safe absolute source and destination paths.");
const QString kSourceMissing = QStringLiteral("The source no longer exists.");
const QString kTargetExists = QStringLiteral("The destination already exists. Quillmere did not overwrite it.");
const QString kTargetFolderMissing = QStringLiteral("The destination folder does not exist.");
const QString kNested = QStringLiteral("A folder cannot be copied or moved inside itself.");
const QString kCancelledBeforeStart = QStringLiteral("The file operation was cancelled before it started.");
const QString kCrossVolume = QStringLiteral(
    "Quillmere will not move this item across volumes because concurrent changes could be lost. Copy it first, "
    "verify the destination, then explicitly move the source to Trash.");

// The copy tool and its bounds. `cp -a` keeps links as links, modes, times and
// extended attributes, as a faithful copy of a user's entry must.
const QString kCopyProgram = QStringLiteral("/usr/bin/cp");
constexpr double kCopyTimeout = 3600;
constexpr qint64 kCopyOutputCap = 64'000;
constexpr int kStageAttempts = 8;

// The snapshot of one entry, read without following a final link.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;

    bool isDirectory() const { return (mode & S_IFMT) == S_IFDIR; }
    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

std::optional<EntryIdentity> identity(const QString& path) {
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return EntryIdentity{
        static_cast<std::uint64_t>(status.st_dev),        static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::uint32_t>(status.st_mode),       static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec), static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

bool exists(const QString& path) { return identity(path).has_value(); }

// Fails when `to` is occupied; nothing at a destination is ever replaced.
int renameExclusive(const QString& from, const QString& to) {
    const int answer = ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                                   QFile::encodeName(to).constData(), RENAME_NOREPLACE);
    return answer == 0 ? 0 : errno;
}

QString renameFailureMessage(int error) {
    if (error == EEXIST)
        return QStringLiteral("The destination appeared before commit. Quillmere did not overwrite it.");
    if (error == EINVAL || error == ENOTSUP) {
        return QStringLiteral(
            "The destination volume cannot guarantee an exclusive atomic rename, so Quillmere did not commit the "
            "operation.");
    }
    return QStringLiteral("The atomic file commit failed: ") + QString::fromLocal8Bit(std::strerror(error)) +
           QLatin1Char('.');
}

QString parentOf(const QString& path) {
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponentOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Links resolved where the path exists; unchanged where it does not.
QString resolvingLinks(const QString& path) {
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (resolved == nullptr) return path;
    QString answer = QFile::decodeName(resolved);
    std::free(resolved);
    return answer;
}

// Links in the parent folders resolved, the last component kept as it is, so a link
// is itself the entry that is copied or moved.
QString resolvingParent(const QString& path) {
    return joined(QDir::cleanPath(resolvingLinks(parentOf(path))), lastComponentOf(path));
}

bool targetIsNestedInsideSource(const QString& source, const QString& target) {
    const QString sourcePath = QDir::cleanPath(resolvingLinks(source));
    const QString targetPath = QDir::cleanPath(resolvingParent(target));
    if (targetPath == sourcePath) return true;
    const QString prefix = sourcePath.endsWith(QLatin1Char('/')) ? sourcePath : sourcePath + QLatin1Char('/');
    return targetPath.startsWith(prefix);
}

QString freshName(const QString& prefix) {
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString uniqueSiblingPath(const QString& parent, const QString& prefix) { return joined(parent, freshName(prefix)); }

std::optional<QString> createPrivateStage(const QString& folder) {
    for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
        const QString stage = joined(folder, freshName(QStringLiteral(".quillmere-stage")));
        if (::mkdir(QFile::encodeName(stage).constData(), 0700) == 0) return stage;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// A URL naming a file on this machine, by an absolute path.
std::optional<QString> standardizedPath(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
    const QString path = url.toLocalFile();
    if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
    return QDir::cleanPath(path);
}

Outcome outcome(State state, QString message) { return Outcome{state, std::move(message)}; }

Outcome uncertain(QString message, std::optional<QString> cleanupPath, bool targetCommitted = false,
                  bool sourceRemoved = false) {
    return Outcome{State::uncertain, std::move(message), targetCommitted, sourceRemoved, true, std::move(cleanupPath)};
}

Outcome verifiedMove(const QString& source, const QString& target, const EntryIdentity& initial) {
    const auto current = identity(source);
    if (!current || *current != initial) {
        return outcome(State::failed,
                       QStringLiteral("The source changed before the atomic move. Nothing was committed."));
    }

    const QString claim = uniqueSiblingPath(parentOf(source), QStringLiteral(".quillmere-move"));
    if (const int error = renameExclusive(source, claim); error != 0) {
        return outcome(State::failed, error == EXDEV ? kCrossVolume : renameFailureMessage(error));
    }

    const auto claimed = identity(claim);
    if (!claimed || *claimed != initial) {
        // Another entry took the source's place at the boundary: give it back.
        if (renameExclusive(claim, source) == 0) {
            return outcome(State::failed,
                           QStringLiteral("The source changed at the atomic move boundary. The claimed entry was "
                                          "restored and no destination was committed."));
        }
        return uncertain(QStringLiteral("The source changed at the atomic move boundary, and its claimed entry could "
                                        "not be restored because the source path is now occupied. Quillmere "
                                        "preserved it at the private recovery path."),
                         claim, false, !exists(source));
    }

    if (const int error = renameExclusive(claim, target); error != 0) {
        if (renameExclusive(claim, source) == 0) return outcome(State::failed, renameFailureMessage(error));
        return uncertain(QStringLiteral("The destination commit failed, and the verified source could not be restored "
                                        "because its original path is now occupied. Quillmere preserved it at the "
                                        "private recovery path."),
                         claim, false, !exists(source));
    }

    const bool sourceGone = !exists(source);
    if (identity(target) == initial && sourceGone) {
        return Outcome{State::succeeded, QStringLiteral("The verified move was committed on one volume."), true, true};
    }
    return uncertain(QStringLiteral("The verified move commit returned success, but concurrent source/destination "
                                    "readback no longer matched."),
                     std::nullopt, true, sourceGone);
}

BoundedProcessRunner::Environment copyEnvironment() {
    return {
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
        {QStringLiteral("HOME"), QDir::homePath()},
        {QStringLiteral("TMPDIR"), QDir::tempPath()},
        {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
        {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")},
    };
}

class StagedCopy {
public:
    StagedCopy(QString source, QString target, EntryIdentity initial, EffectCancellationTokenPtr token)
        : m_source(std::move(source)), m_target(std::move(target)), m_initial(initial), m_token(std::move(token)) {}

    Outcome run() {
        const auto stage = createPrivateStage(parentOf(m_target));
        if (!stage) {
            return outcome(
                State::failed,
                QStringLiteral("Quillmere could not create a private staging directory beside the destination."));
        }
        m_stage = *stage;
        const QString payload = joined(m_stage, QStringLiteral("payload"));

        if (cancelled()) {
            return afterCleanup(
                State::cancelled, QStringLiteral("The file operation was cancelled before copying started."),
                QStringLiteral("Cancellation occurred before copying, but the private staging directory "
                               "could not be removed."));
        }

        // Only these five variables reach the copy; nothing of our own environment.
        // The source path is absolute (checked), so it cannot be read as an option.
        const auto copy = BoundedProcessRunner::runBlocking(
            kCopyProgram, {QStringLiteral("-a"), QStringLiteral("--"), m_source, payload}, kCopyTimeout, kCopyOutputCap,
            std::nullopt, {}, copyEnvironment(), m_token);

        if (copy.cancelled || cancelled()) {
            return afterCleanup(State::cancelled,
                                QStringLiteral("The staged copy was interrupted and removed before the destination "
                                               "became visible."),
                                QStringLiteral("The copy was interrupted before commit, but private staged data could "
                                               "not be removed."));
        }

        const bool copied = !copy.launchError && !copy.timedOut && copy.terminationStatus == 0 &&
                            copy.descendantInspectionComplete && !copy.survivingDescendantsWereTerminated &&
                            !copy.outputReadersWereForceClosed && exists(payload);
        if (!copied) {
            if (!cleanupStage()) {
                return uncertain(
                    QStringLiteral("The staged copy failed and private partial data could not be removed."), m_stage);
            }
            return outcome(State::failed, copyFailureMessage(copy));
        }

        if (identity(m_source) != m_initial) {
            return afterCleanup(State::failed,
                                QStringLiteral("The source changed while it was being copied. No destination was "
                                               "committed."),
                                QStringLiteral("The source changed during copying and the private staging directory "
                                               "could not be removed."));
        }

        const auto commit = [&]() -> std::optional<Outcome> {
            if (identity(m_source) != m_initial) {
                return afterCleanup(State::failed,
                                    QStringLiteral("The source changed immediately before commit. No destination was "
                                                   "committed."),
                                    QStringLiteral("The source changed before commit and private staged data could not "
                                                   "be removed."));
            }
            if (const int error = renameExclusive(payload, m_target); error != 0) {
                return afterCleanup(State::failed, renameFailureMessage(error),
                                    QStringLiteral("The exclusive destination commit failed and private staged data "
                                                   "could not be removed."));
            }
            return std::nullopt;
        };
        std::optional<Outcome> refused;
        if (m_token) {
            const auto committed = m_token->performIfActiveReturning(commit);
            if (!committed) {
                return afterCleanup(
                    State::cancelled,
                    QStringLiteral("The complete staged copy was removed before the destination commit."),
                    QStringLiteral("Cancellation prevented destination commit, but private staged data "
                                   "could not be removed."));
            }
            refused = *committed;
        } else {
            refused = commit();
        }
        if (refused) return *refused;

        const bool stageRemoved = cleanupStage();
        const bool readBack = identity(m_source) == m_initial && exists(m_target);
        if (readBack && stageRemoved) {
            return Outcome{State::succeeded, QStringLiteral("The complete staged copy was atomically committed."),
                           true};
        }
        if (readBack) {
            return uncertain(QStringLiteral("The copy committed successfully, but its empty private staging directory "
                                            "could not be removed."),
                             m_stage, true);
        }
        return uncertain(QStringLiteral("The atomic copy commit returned success, but concurrent source/destination "
                                        "readback no longer matched."),
                         stageRemoved ? std::nullopt : std::optional<QString>(m_stage), true);
    }

private:
    bool cancelled() const { return m_token && m_token->isCancelled(); }

    // Removes the staging folder and all in it; true when nothing is left at its path.
    bool cleanupStage() {
        if (exists(m_stage)) QDir(m_stage).removeRecursively();
        return !exists(m_stage);
    }

    Outcome afterCleanup(State removedState, QString removedMessage, QString leftMessage) {
        if (cleanupStage()) return outcome(removedState, std::move(removedMessage));
        return uncertain(std::move(leftMessage), m_stage);
    }

    static QString copyFailureMessage(const BoundedProcessRunner::Result& copy) {
        if (copy.timedOut) return QStringLiteral("The staged copy exceeded its one-hour bound.");
        if (copy.launchError && !copy.launchError->isEmpty()) return *copy.launchError;
        const QString error = copy.standardError.trimmed();
        if (!error.isEmpty()) return error;
        return QStringLiteral("The staged copy failed before commit.");
    }

    const QString m_source;
    const QString m_target;
    const EntryIdentity m_initial;
    const EffectCancellationTokenPtr m_token;
    QString m_stage;
};

}  // namespace

QString rawValue(State state) {
    switch (state) {
    case State::succeeded: return QStringLiteral("succeeded");
    case State::cancelled: return QStringLiteral("cancelled");
    case State::uncertain: return QStringLiteral("uncertain");
    case State::failed: return QStringLiteral("failed");
    }
    return {};
}

Outcome performBlocking(Action action, const QUrl& sourceURL, const QUrl& targetUrl,
                        const EffectCancellationTokenPtr& cancellationToken) {
    const auto standardSource = standardizedPath(sourceURL);
    const auto standardTarget = standardizedPath(targetUrl);
    if (!standardSource || !standardTarget || *standardSource == QLatin1String("/")) {
        return outcome(State::failed, kUnsafePaths);
    }
    const QString source = resolvingParent(*standardSource);
    const QString target = resolvingParent(*standardTarget);

    const auto initial = identity(source);
    if (!initial) return outcome(State::failed, kSourceMissing);
    if (exists(target)) return outcome(State::failed, kTargetExists);
    const auto targetFolder = identity(QDir::cleanPath(parentOf(target)));
    if (!targetFolder || !targetFolder->isDirectory()) return outcome(State::failed, kTargetFolderMissing);
    if (initial->isDirectory() && targetIsNestedInsideSource(source, target)) return outcome(State::failed, kNested);
    if (cancellationToken && cancellationToken->isCancelled()) return outcome(State::cancelled, kCancelledBeforeStart);

    if (action == Action::copy) return StagedCopy(source, target, *initial, cancellationToken).run();

    if (initial->device != targetFolder->device) return outcome(State::failed, kCrossVolume);
    if (!cancellationToken) return verifiedMove(source, target, *initial);
    const auto moved =
        cancellationToken->performIfActiveReturning([&] { return verifiedMove(source, target, *initial); });
    if (!moved) return outcome(State::cancelled, QStringLiteral("The move was cancelled before its atomic commit."));
    return *moved;
}

QCoro::Task<Outcome> perform(Action action, QUrl source, QUrl target, EffectCancellationTokenPtr cancellationToken) {
    // Built outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    auto running =
        WorkerThread::run<Outcome>([=] { return performBlocking(action, source, target, cancellationToken); });
    co_return co_await running;
}

}  // namespace qm::TransactionalFileOperation
