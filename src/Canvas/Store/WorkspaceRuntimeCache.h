#pragma once

#include <expected>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSizeF>
#include <QStringList>
#include <QUuid>

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/AnnotationTool.h"
#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"
#include "Canvas/Store/CanvasNode.h"
#include "Canvas/Workspaces/WorkspaceStoreError.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class CanvasStore;

// The live canvases of the workspaces not shown, whose sessions go on running, and the
// switching between workspaces of one canvas store, which owns it. Main thread only.
class WorkspaceRuntimeCache {
public:
    // The live canvas of a workspace that is not shown.
    struct RuntimeCanvasState {
        QList<CanvasNode> nodes;
        QSizeF cameraOffset;
        double cameraScale = 1;
        AnnotationTool canvasTool = AnnotationTool::move;
        int canvasColorIndex = 0;
        QList<AnnotationStroke> canvasStrokes;
        CanvasLayoutMode layoutMode = CanvasLayoutMode::autoGrid;
        CanvasLayoutDensity layoutDensity = CanvasLayoutDensity::comfortable;
        double layoutGap = 16;
        double zCounter = 1;
        int spawnCounter = 0;
    };

    // What showing another workspace did. Not switched: another switch held the
    // canvas for 5 s and nothing changed.
    struct SwitchOutcome {
        bool switched = false;
        QStringList warnings;
    };

    WorkspaceRuntimeCache(CanvasStore& store, Clock& clock);
    WorkspaceRuntimeCache(const WorkspaceRuntimeCache&) = delete;
    WorkspaceRuntimeCache& operator=(const WorkspaceRuntimeCache&) = delete;

    // By workspace id.
    const QHash<QUuid, RuntimeCanvasState>& canvases() const { return m_canvases; }

    // Shows another workspace; the one left keeps running in memory.
    QCoro::Task<std::expected<SwitchOutcome, WorkspaceStoreError>> switchWorkspace(QUuid target);
    // Deletes a workspace and stops its agents; the warnings are those of the restore
    // of the workspace shown next.
    QCoro::Task<std::expected<QStringList, WorkspaceStoreError>> deleteWorkspace(QUuid id);

private:
    // Shows a workspace that just became active: its cached runtime, else its file.
    QCoro::Task<QStringList> showWorkspace(QUuid workspaceID, std::stop_token stop);
    RuntimeCanvasState snapshot() const;
    void clearVisibleCanvas();
    void install(RuntimeCanvasState snapshot);
    void terminate(const QList<CanvasNode>& nodes);
    void releaseAttribution(const QUuid& workspaceID);
    void pauseBrowserMedia();

    CanvasStore& m_store;
    Clock& m_clock;
    QHash<QUuid, RuntimeCanvasState> m_canvases;
};

}  // namespace qm
