#pragma once

#include <optional>

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"
#include "Canvas/Store/ImageNodePresentation.h"

namespace qm {
struct CanvasNode;
}

// The geometry of the canvas: tiling, camera moves, focus frames and the decisions of
// dragging, swapping and reordering cards. Pure functions over plain values; the canvas
// store applies their results. Frames are in canvas points, origin at the top-left corner.
namespace qm::CanvasArrangementPolicy {

// A card's place in the canvas view: a canvas point p is shown at offset + p × scale.
struct Camera {
    QSizeF offset{0, 0};
    double scale = 1;
    bool operator==(const Camera&) const = default;
};

// ---- Card minimums

// The smallest frame a card is drawn at. The card view and the tiler both read it here,
// so a tile is never smaller than the card drawn in it.
inline constexpr double minimumCardWidth = 340;
inline constexpr double minimumCardHeight = 240;
// An agent card shown as its native chat needs room for the composer under the messages.
inline constexpr double minimumChatCardHeight = 380;
inline constexpr double minimumThumbnailWidth = 300;
inline constexpr double minimumThumbnailHeight = 190;

// 300 × 190 for an image shown as a thumbnail, 340 × 380 for an agent card shown as its
// native chat, else 340 × 240.
QSizeF minimumCardSize(std::optional<ImageNodePresentation> imagePresentation, bool showsNativeChat);
QSizeF minimumCardSize(const CanvasNode& card);

// ---- Tiling

inline constexpr double minimumGap = 8;
inline constexpr double maximumGap = 40;

// What the window's chrome covers of the canvas view, in view points: the toolbar along
// the top, the drawing palette at the leading edge, and the voice pill at the foot (its
// 22-point margin, its 62-point height and room for its shadow). Cards are laid out and
// fitted clear of them.
inline constexpr double chromeTop = 72;
inline constexpr double chromeSide = 56;
inline constexpr double chromeBottom = 96;

// The rectangle every tiled frame, and the focus frame, lies in: centred across the view,
// clear of the chrome, with the density's inset; never below 320 × 240.
QRectF contentRect(QSizeF viewSize, CanvasLayoutDensity density);
// The gap clamped to 8...40.
double clampedGap(double gap);

struct TileLayout {
    // One frame per tileable card, in card order.
    QList<QRectF> frames;
    Camera camera;
};

// The frames of `count` tileable cards in `mode`, and the camera that shows them. None for
// the manual mode or no card: nothing is tiled then. The gap is clamped here, whatever the
// caller stored. No frame is smaller than `minimumFrame`, and no two overlap: where the
// cards do not fit, the gap shrinks towards 8; a grid or stack that still runs past the
// rectangle is laid out in a larger one, as little larger as lets every row fit, which the
// camera shows zoomed out to the rectangle (never below the minimum zoom: then the rows run
// on, for the canvas to be scrolled).
std::optional<TileLayout> tileLayout(CanvasLayoutMode mode, int count, QRectF content, double gap,
                                     QSizeF minimumFrame = QSizeF(minimumCardWidth, minimumCardHeight));

// The camera that shows `shown` (canvas points) within `content` (the band between the
// toolbar and the voice pill): its top at the band's top, centred across, at full size while
// it fits, else zoomed out as far as needed and allowed (what is left then scrolls).
Camera cameraShowing(QRectF content, QRectF shown);

// Where a card of `size` placed at `position` (canvas points) goes so that it stands whole
// in the view of `viewSize` under `camera`, clear of the chrome's bands, as far as it fits
// (its top-left corner first when it does not).
QPointF positionInView(QPointF position, QSizeF size, QSizeF viewSize, Camera camera);

// Where the image cards go in a tiled layout, one frame per image in card order, so that no
// image covers a tiled card: an image that overlaps a tile moves, at its own size, to the
// first place free of every card on rows under the tiles, left to right from the
// rectangle's left edge with `gap` between cards; every other image keeps its frame
// (screenshots cascading over each other stay so). With `shown` and tiles, an image beside
// the tiles that stands partly outside it comes into it by the shortest move when it then
// covers no tile, else it goes under the tiles as well.
QList<QRectF> imageFramesClearOfTiles(const QList<QRectF>& tiles, const QList<QRectF>& images, QRectF content,
                                      double gap, std::optional<QRectF> shown = std::nullopt);

// The margin a card keeps from the view's trailing edge, where no chrome lies: a new
// capture's own.
inline constexpr double viewEdgeMargin = 28;

// What the view of `viewSize` shows under `camera` clear of the chrome's bands and the
// trailing edge's margin, in canvas points.
QRectF shownRect(QSizeF viewSize, Camera camera);

// The card order with `primaryID` moved to the place of the first tileable card; the other
// cards keep their relative order and image cards their index. None when `primaryID` is not
// both in `order` and tileable.
std::optional<QList<QUuid>> nodeOrderByPromotingPrimary(const QList<QUuid>& order, const QSet<QUuid>& tileableIDs,
                                                        const QUuid& primaryID);

// ---- Camera

inline constexpr double minimumZoomScale = 0.3;
inline constexpr double maximumZoomScale = 2.5;
inline constexpr double maximumFitScale = 2;
inline constexpr double fitMargin = 90;

// The camera scaled by `factor` about the view point `anchor` (the canvas point under it
// stays put), the scale held within 0.3...2.5. None when the scale would move by 0.0001 or less.
std::optional<Camera> zoomed(const Camera& camera, double factor, QPointF anchor);

// The camera that shows every frame with a 90-point margin, centred between the toolbar
// and the voice pill, at a scale within 0.3...2; the initial camera when there are no frames.
Camera fitting(const QList<QRectF>& frames, QSizeF viewSize);

// The camera of focus mode: canvas and view coordinates coincide.
inline constexpr Camera focusCamera{};

// True when a focused card with `frame` is shown as the focus frame `content` through the
// focus camera, within 2 points for the frame, 0.01 for the scale and 1 point for the offset.
bool isShownInFocus(QRectF frame, const Camera& camera, QRectF content);

// ---- Drag, swap and rearrangement

inline constexpr double minimumSwapOverlapRatio = 0.34;
inline constexpr double readingOrderRowTolerance = 48;

struct Candidate {
    QUuid id;
    QRectF frame;
    bool operator==(const Candidate&) const = default;
};

struct DropOutcome {
    enum class Kind { swap, move, snapBack };
    Kind kind = Kind::move;
    // The card to swap with; null unless `kind` is swap.
    QUuid target;

    static DropOutcome swap(const QUuid& target) { return {Kind::swap, target}; }
    static DropOutcome move() { return {Kind::move, {}}; }
    static DropOutcome snapBack() { return {Kind::snapBack, {}}; }
    bool operator==(const DropOutcome&) const = default;
};

// True when `point` lies in `frame`: minimum edges inside, maximum edges outside.
bool frameContains(QRectF frame, QPointF point);

// The candidate a card dragged to `draggedFrame` would be swapped with. A candidate that holds
// the dragged frame's centre beats any that does not; otherwise the overlap, measured against
// the smaller card, must reach `minimumOverlapRatio`. Ties go to the earlier candidate.
std::optional<QUuid> swapTargetID(QRectF draggedFrame, const QList<Candidate>& candidates, double minimumOverlapRatio);

// What a drop does: swap with the target when there is one, else stay where dropped when a free
// move is allowed, else spring back.
DropOutcome dropOutcome(const std::optional<QUuid>& target, bool freeMoveAllowed);

// The indices of `frames` in reading order: rows top to bottom (a frame joins a row when its top
// is within `rowTolerance` of the row's first top), left to right within a row.
QList<int> readingOrder(const QList<QRectF>& frames, double rowTolerance);

// The order after moving `moved` onto `target`'s place: moved forward it lands right after the
// target, moved backward it takes the target's index. None when nothing would change.
std::optional<QList<QUuid>> orderByMoving(const QList<QUuid>& order, const QUuid& moved, const QUuid& target);

// The frames redistributed in reading order (48-point rows), for the cards in card order to take
// one by one. Unchanged with fewer than two frames.
QList<QRectF> manualRefillFrames(const QList<QRectF>& frames);

// A card's size after a resize gesture, never below 340 × 240.
QSizeF resizedSize(QSizeF size, QSizeF translation);

struct StackedCard {
    QUuid id;
    QRectF frame;
    double z = 0;
};

// The card in front at `point` (highest z, the earliest on a tie); none when no frame holds it.
std::optional<QUuid> cardAt(const QList<StackedCard>& cards, QPointF point);

// The hint shown when a dropped card springs back in a tiled layout.
QString snapBackHintMessage(CanvasLayoutMode mode);
// The hint shown when rearrange mode is turned on.
QString rearrangeModeHintMessage();

}  // namespace qm::CanvasArrangementPolicy
