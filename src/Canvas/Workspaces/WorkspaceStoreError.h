#pragma once

#include <QString>

namespace qm {

// Why a workspace operation changed nothing. The two duplicate cases carry the
// name of the workspace that already has the folder or the name.
class WorkspaceStoreError {
public:
    enum class Kind {
        duplicateFolder,
        duplicateName,
        invalidFolder,
        // The file-system root, a kernel file system (/proc, /sys, /dev) or a folder the user cannot enter.
        systemFolder,
        emptyName,
        // Control characters (NUL, escape, line breaks...) or bidirectional controls.
        unsafeName,
        workspaceNotFound,
        cannotDeleteLastWorkspace,
    };

    static WorkspaceStoreError duplicateFolder(QString workspaceName) {
        return {Kind::duplicateFolder, std::move(workspaceName)};
    }
    static WorkspaceStoreError duplicateName(QString workspaceName) {
        return {Kind::duplicateName, std::move(workspaceName)};
    }
    static WorkspaceStoreError invalidFolder() { return {Kind::invalidFolder, {}}; }
    static WorkspaceStoreError systemFolder() { return {Kind::systemFolder, {}}; }
    static WorkspaceStoreError emptyName() { return {Kind::emptyName, {}}; }
    static WorkspaceStoreError unsafeName() { return {Kind::unsafeName, {}}; }
    static WorkspaceStoreError workspaceNotFound() { return {Kind::workspaceNotFound, {}}; }
    static WorkspaceStoreError cannotDeleteLastWorkspace() { return {Kind::cannotDeleteLastWorkspace, {}}; }

    Kind kind() const { return m_kind; }
    // The other workspace's name for duplicateFolder and duplicateName; empty otherwise.
    const QString& workspaceName() const { return m_workspaceName; }

    bool operator==(const WorkspaceStoreError&) const = default;

private:
    WorkspaceStoreError(Kind kind, QString workspaceName) : m_kind(kind), m_workspaceName(std::move(workspaceName)) {}
    Kind m_kind;
    QString m_workspaceName;
};

// The sentence a toast shows or a tool result returns.
QString describe(const WorkspaceStoreError& error);

}  // namespace qm
