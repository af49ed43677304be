#include "Canvas/Workspaces/WorkspaceStoreError.h"

namespace qm {

QString describe(const WorkspaceStoreError& error) {
    switch (error.kind()) {
    case WorkspaceStoreError::Kind::duplicateFolder:
        return QStringLiteral("That folder already belongs to the ") + error.workspaceName() +
               QStringLiteral(" workspace.");
    case WorkspaceStoreError::Kind::duplicateName:
        return QStringLiteral("A workspace named ") + error.workspaceName() + QStringLiteral(" already exists.");
    case WorkspaceStoreError::Kind::invalidFolder:
        return QStringLiteral("Choose an existing local folder for this workspace.");
    case WorkspaceStoreError::Kind::systemFolder:
        return QStringLiteral(
            "That folder holds the whole system, not a project. Nothing was created; choose a "
            "project folder of your own.");
    case WorkspaceStoreError::Kind::emptyName: return QStringLiteral("Give the workspace a name.");
    case WorkspaceStoreError::Kind::unsafeName:
        return QStringLiteral(
            "A workspace name can't contain line breaks, tabs, other control characters or text-direction "
            "controls. Nothing was changed; choose a name without them.");
    case WorkspaceStoreError::Kind::workspaceNotFound: return QStringLiteral("That workspace no longer exists.");
    case WorkspaceStoreError::Kind::cannotDeleteLastWorkspace: return QStringLiteral("Keep at least one workspace.");
    }
    return {};
}

}  // namespace qm
