#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class CanvasStore;

// Lays the cards of one canvas store out by its layout mode, density and gap, for the
// view's size; owned by the store. Main thread only.
class CanvasTiler : public QObject {
    Q_OBJECT

public:
    static constexpr Nanoseconds retileAfterAddDelay = std::chrono::milliseconds(50);
    static constexpr Nanoseconds retileAfterRemoveDelay = std::chrono::milliseconds(100);

    CanvasTiler(CanvasStore& store, Clock& clock);

    CanvasLayoutMode layoutMode() const { return m_mode; }
    CanvasLayoutDensity layoutDensity() const { return m_density; }
    double layoutGap() const { return m_gap; }
    QSizeF viewSize() const { return m_viewSize; }
    // Whether a view has given its size yet; until then the layout follows a default one.
    bool hasViewSize() const { return m_hasViewSize; }

    // Each setter stores its value, then re-tiles with animation and saves; in the manual
    // layout it only saves. Choosing manual leaves every card where the last tiling put it.
    void setLayoutMode(CanvasLayoutMode mode);
    void setLayoutDensity(CanvasLayoutDensity density);
    // The gap is held within 8...40 points.
    void setLayoutGap(double gap);
    // Takes settings a canvas was saved or cached with; neither re-tiles nor saves.
    void adopt(CanvasLayoutMode mode, CanvasLayoutDensity density, double gap);
    // Re-tiles 0.05 s after a terminal or browser card was added, unless the active
    // workspace changed meanwhile.
    void autoArrangeAfterAdd();
    enum class Animation : bool { instant, animated };
    enum class Saving : bool { skip, save };
    // Leaves focus mode, then lays the tileable cards out by the layout mode; saves when
    // asked and there was a card to tile. Manual: saves only.
    void tileNodes(Animation animation, Saving saving);
    // Makes the card the first tileable one and switches to the focus stack; true when it
    // then is the primary card of that layout with no card in focus. False, with order and
    // mode unchanged, for an image card or an unknown id.
    bool makePrimaryTile(const QUuid& id, bool animated);
    // Records the canvas view's size (points) and re-fits the layout when it is more than 4
    // points from the size it last fitted; sizes of 100 points or less are ignored. The
    // first size taken emits viewSized.
    void updateViewSize(QSizeF size);
    // Where tiles and the focus frame lie, for the current view size and density.
    QRectF contentRect() const;
    // In a tiled layout, moves each image card that covers a tile, or another image card,
    // to a free place under the tiles and brings it into view, and one beside the tiles that
    // the view cuts off into the view; true when one moved. Emits and saves nothing.
    bool moveImagesOffTiles();

Q_SIGNALS:
    void layoutModeChanged();
    void layoutDensityChanged();
    void layoutGapChanged();
    void viewSized();

private:
    void retileOrPersist();
    // In a grid or stack, zooms out as far as needed (and allowed) for the tiles and the
    // pictures under them to show between the toolbar and the voice pill.
    void fitCameraToTiles();
    // One pass of moveImagesOffTiles: against the tiles alone, or `inView` against the view
    // the camera shows now as well.
    bool placeImages(bool inView);
    void setMode(CanvasLayoutMode mode);

    CanvasStore& m_store;
    Clock& m_clock;
    CanvasLayoutMode m_mode = CanvasLayoutMode::autoGrid;
    CanvasLayoutDensity m_density = CanvasLayoutDensity::comfortable;
    double m_gap = 16;
    QSizeF m_viewSize{1440, 900};
    bool m_hasViewSize = false;
    // The size the layout last followed: a resize in small steps (a drag of the window's
    // edge) re-fits once it has come more than the jitter away from it.
    QSizeF m_fittedViewSize{1440, 900};
    // The re-tile after an add that has not run yet, and the workspace it is meant for.
    struct PendingRetile {
        std::optional<QUuid> workspaceID;
        std::uint64_t generation = 0;
    };
    std::optional<PendingRetile> m_pendingRetile;
    std::uint64_t m_retileGeneration = 0;
};

}  // namespace qm
