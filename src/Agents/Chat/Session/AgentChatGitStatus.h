#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace qm {

// A chat card's project as git sees it: the checked-out branch and whether tracked files
// changed. Each refresh reads in the background (the branch from the files, the dirty flag
// from one bounded `git status`); only the latest refresh publishes, and `cancel` keeps an
// older one from publishing anything more. Main thread only.
class AgentChatGitStatus final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString branch READ branchName NOTIFY branchChanged)
    Q_PROPERTY(bool dirty READ isDirty NOTIFY dirtyChanged)

public:
    explicit AgentChatGitStatus(QObject* parent = nullptr);
    // Starts from a state known before the first refresh.
    AgentChatGitStatus(std::optional<QString> knownBranch, bool knownDirty, QObject* parent = nullptr);

    // None without a repository or a readable HEAD.
    const std::optional<QString>& branch() const { return m_branch; }
    // The branch, empty when none.
    QString branchName() const { return m_branch.value_or(QString()); }
    bool isDirty() const { return m_dirty; }

    // Reads `folder`'s branch, then whether it is dirty.
    void refresh(const QString& folder);
    // A refresh still running publishes nothing more.
    void cancel() { ++m_refresh; }

    // The branch of the repository holding `folder` (searched up to 11 folders up), or the
    // first 8 characters of a detached HEAD; none without a repository or a readable HEAD.
    // Blocking file reads: call off the main thread.
    static std::optional<QString> currentBranch(const QString& folder);

Q_SIGNALS:
    void branchChanged();
    void dirtyChanged();

private:
    QCoro::Task<> read(std::uint64_t refresh, QString folder);
    void setBranch(const std::optional<QString>& branch);
    void setDirty(bool dirty);

    std::optional<QString> m_branch;
    bool m_dirty = false;
    // Only the refresh holding the latest value publishes.
    std::uint64_t m_refresh = 0;
};

}  // namespace qm
