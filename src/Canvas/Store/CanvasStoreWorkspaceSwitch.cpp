// Showing another workspace while the one left runs on in memory, and deleting one.
#include "Canvas/Store/CanvasStore.h"

namespace qm {

QCoro::Task<std::expected<CanvasStore::WorkspaceSwitchOutcome, WorkspaceStoreError>> CanvasStore::switchWorkspace(
    QUuid target) {
    (void)target;
    co_return WorkspaceSwitchOutcome{};
}

QCoro::Task<std::expected<QStringList, WorkspaceStoreError>> CanvasStore::deleteWorkspace(QUuid id) {
    (void)id;
    co_return QStringList{};
}

CanvasStore::RuntimeCanvasState CanvasStore::runtimeSnapshot() const { return {}; }

void CanvasStore::clearVisibleCanvas() {}

void CanvasStore::installRuntimeSnapshot(RuntimeCanvasState snapshot) { (void)snapshot; }

void CanvasStore::terminateRuntime(const QList<CanvasNode>& nodes) { (void)nodes; }

void CanvasStore::releaseWorkspaceRuntimeAttribution(const QUuid& workspaceID) { (void)workspaceID; }

}  // namespace qm
