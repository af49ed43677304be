#include "Support/SavedCanvas.h"

#include <QFile>
#include <QUuid>

#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Workspaces/WorkspaceStore.h"

namespace qm::test {

std::optional<QString> writeSavedCanvas(const QString& support, const QString& home, const QString& folder,
                                        const QList<SavedCard>& cards, const SavedCardGrid& grid) {
    WorkspaceStore workspaces(support, home);
    const auto workspace = workspaces.create(folder, QStringLiteral("Delivery"));
    if (!workspace) return QStringLiteral("could not make the workspace");
    if (!workspaces.activate(workspace->id)) return QStringLiteral("could not make the workspace active");
    CanvasStoredLayout layout;
    double x = 0, y = 0;
    for (const SavedCard& card : cards) {
        CanvasStoredNode node;
        node.kind = CanvasStoredNode::terminalKind;
        node.id = QUuid::createUuid();
        node.agent = card.agent;
        node.directory = folder;
        node.title = card.title;
        node.launchConfiguration = card.launchConfiguration;
        node.x = x;
        node.y = y;
        node.width = grid.width;
        node.height = grid.height;
        node.presentation = card.presentation;
        layout.nodes.append(node);
        x += grid.width + grid.gap;
        if (grid.rowWidth && x > *grid.rowWidth) x = 0, y += grid.height + grid.gap;
    }
    const auto encoded = CanvasFileCodec::encode(layout);
    if (!encoded) return QStringLiteral("the canvas did not encode");
    QFile file(workspaces.canvasFilePath(workspace->id));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*encoded) != encoded->size())
        return QStringLiteral("could not write ") + file.fileName();
    return std::nullopt;
}

}  // namespace qm::test
