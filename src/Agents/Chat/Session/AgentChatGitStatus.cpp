#include "Agents/Chat/Session/AgentChatGitStatus.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "Agents/Catalog/ConversationFiles.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/WorkerThread.h"

namespace qm {

namespace {

// The project folder and at most 11 above it.
constexpr int kGitSearchDepth = 12;
// A ".git" file or HEAD holds one line.
constexpr qsizetype kMaximumGitFileBytes = 64 * 1024;
const QString kGitProgram = QStringLiteral("/usr/bin/git");
constexpr double kGitTimeoutSeconds = 4;
constexpr qint64 kGitOutputBytes = 20000;

}  // namespace

AgentChatGitStatus::AgentChatGitStatus(QObject* parent) : QObject(parent) {}

AgentChatGitStatus::AgentChatGitStatus(std::optional<QString> knownBranch, bool knownDirty, QObject* parent)
    : QObject(parent), m_branch(std::move(knownBranch)), m_dirty(knownDirty) {}

std::optional<QString> AgentChatGitStatus::currentBranch(const QString& folder) {
    QString candidate = QDir::cleanPath(folder);
    for (int searched = 0; searched < kGitSearchDepth; ++searched) {
        const QString marker = candidate + QStringLiteral("/.git");
        struct stat status {};
        if (::stat(QFile::encodeName(marker).constData(), &status) == 0) {
            QString gitDirectory = marker;
            if (!S_ISDIR(status.st_mode)) {
                // A linked worktree or a submodule names its git directory.
                const std::optional<QByteArray> named = ConversationFiles::wholeFile(marker, kMaximumGitFileBytes);
                const QString text = named ? QString::fromUtf8(*named) : QString();
                if (const qsizetype at = text.indexOf(QLatin1String("gitdir:")); at >= 0) {
                    const QString path = text.mid(at + 7).trimmed();
                    gitDirectory = QDir::cleanPath(path.startsWith(u'/') ? path : QDir(candidate).filePath(path));
                }
            }
            const std::optional<QByteArray> head =
                ConversationFiles::wholeFile(gitDirectory + QStringLiteral("/HEAD"), kMaximumGitFileBytes);
            if (!head) return std::nullopt;
            const QString text = QString::fromUtf8(*head).trimmed();
            if (text.startsWith(QLatin1String("ref: refs/heads/"))) return text.mid(16);
            return text.left(8);
        }
        const QString parent = QDir::cleanPath(candidate + QStringLiteral("/.."));
        if (parent == candidate) return std::nullopt;
        candidate = parent;
    }
    return std::nullopt;
}

void AgentChatGitStatus::refresh(const QString& folder) { (void)read(++m_refresh, folder); }

QCoro::Task<> AgentChatGitStatus::read(std::uint64_t refresh, QString folder) {
    const QPointer<AgentChatGitStatus> self(this);
    auto reading = WorkerThread::run<std::optional<QString>>([folder] { return currentBranch(folder); });
    const std::optional<QString> branch = co_await std::move(reading);
    if (!self || m_refresh != refresh) co_return;
    setBranch(branch);
    if (const QFileInfo program(kGitProgram); !branch || !program.isFile() || !program.isExecutable()) {
        setDirty(false);
        co_return;
    }
    // The configuration of a repository found up the tree must not run a program, and
    // the agent's own commits must not meet an index lock of ours.
    auto running = BoundedProcessRunner::run(
        kGitProgram,
        {QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"), QStringLiteral("--no-optional-locks"),
         QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=no")},
        kGitTimeoutSeconds, kGitOutputBytes, folder, {}, std::nullopt, nullptr);
    const BoundedProcessRunner::Result result = co_await std::move(running);
    if (!self || m_refresh != refresh) co_return;
    setDirty(!result.timedOut && result.terminationStatus == 0 && !result.standardOutput.trimmed().isEmpty());
}

void AgentChatGitStatus::setBranch(const std::optional<QString>& branch) {
    if (m_branch == branch) return;
    m_branch = branch;
    Q_EMIT branchChanged();
}

void AgentChatGitStatus::setDirty(bool dirty) {
    if (m_dirty == dirty) return;
    m_dirty = dirty;
    Q_EMIT dirtyChanged();
}

}  // namespace qm
