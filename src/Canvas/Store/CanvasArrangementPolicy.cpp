#include "Canvas/Store/CanvasArrangementPolicy.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Canvas/Store/CanvasNode.h"

namespace qm::CanvasArrangementPolicy {

namespace {

constexpr double kContentMinimumWidth = 320;
constexpr double kContentMinimumHeight = 240;
constexpr double kFocusStackPrimaryShare = 0.64;
constexpr double kSideBySideMaximumHeight = 720;
constexpr double kZoomEpsilon = 0.0001;

double area(QRectF rect) { return std::max(rect.width(), 0.0) * std::max(rect.height(), 0.0); }

// Frames that only touch along an edge do not overlap.
bool overlaps(QRectF a, QRectF b) {
    const QRectF shared = a.intersected(b);
    return shared.width() > 0 && shared.height() > 0;
}

const QRectF* firstOverlapping(const QList<QRectF>& frames, QRectF frame) {
    const auto found = std::ranges::find_if(frames, [&](QRectF each) { return overlaps(each, frame); });
    return found == frames.end() ? nullptr : &*found;
}

// The gap that lets `cells` cells of at least `minimum` share `length`: the wanted gap when
// they fit with it, else less, never below the minimum gap (the cells then run past).
double fittingGap(double length, int cells, double minimum, double gap) {
    if (cells <= 1) return gap;
    return std::clamp((length - cells * minimum) / (cells - 1), minimumGap, gap);
}

// The length of each of `cells` cells sharing `length` with `gap` between them, at least `minimum`.
double cellLength(double length, int cells, double gap, double minimum) {
    return std::max({(length - gap * (cells - 1)) / cells, minimum, 1.0});
}

// Cards fill rows left to right, top to bottom; a short last row stays left-aligned.
QList<QRectF> gridFrames(int columns, int count, QRectF content, double gap, QSizeF minimum) {
    const int k = std::max(std::min(columns, count), 1);
    const int rows = std::max((count + k - 1) / k, 1);
    // One gap both ways, so the grid stays even.
    const double g = std::min(fittingGap(content.width(), k, minimum.width(), gap),
                              fittingGap(content.height(), rows, minimum.height(), gap));
    const double cellWidth = cellLength(content.width(), k, g, minimum.width());
    const double cellHeight = cellLength(content.height(), rows, g, minimum.height());
    QList<QRectF> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i) {
        frames.append(QRectF(content.x() + (i % k) * (cellWidth + g), content.y() + (i / k) * (cellHeight + g),
                             cellWidth, cellHeight));
    }
    return frames;
}

// As many columns as the rectangle's shape asks for, but no more than fit side by side at
// the card's minimum width: more cards then add rows, which scroll.
int autoGridColumns(int count, QRectF content, double minimumWidth) {
    const double aspect = content.height() > 1 ? content.width() / content.height() : content.width();
    const double columns = std::round(std::sqrt(std::max(aspect, 0.8) * count));
    const double fitting = std::floor((content.width() + minimumGap) / (std::max(minimumWidth, 1.0) + minimumGap));
    return std::max(static_cast<int>(std::min(columns, fitting)), 1);
}

QList<QRectF> focusStackFrames(int count, QRectF content, double gap, QSizeF minimum) {
    if (count == 1) return {QRectF(content.topLeft(), content.size().expandedTo(minimum))};
    const double across = fittingGap(content.width(), 2, minimum.width(), gap);
    double primaryWidth = std::max((content.width() - across) * kFocusStackPrimaryShare, minimum.width());
    double stackWidth = content.width() - primaryWidth - across;
    if (stackWidth < minimum.width()) {
        // The stack keeps its minimum; the primary gives up the difference while it can.
        stackWidth = minimum.width();
        primaryWidth = std::max(content.width() - across - stackWidth, minimum.width());
    }
    const int stacked = count - 1;
    const double down = fittingGap(content.height(), stacked, minimum.height(), gap);
    const double stackHeight = cellLength(content.height(), stacked, down, minimum.height());
    const double stackX = content.x() + primaryWidth + across;
    QList<QRectF> frames{QRectF(content.x(), content.y(), primaryWidth, std::max(content.height(), minimum.height()))};
    for (int j = 0; j < stacked; ++j) {
        frames.append(QRectF(stackX, content.y() + j * (stackHeight + down), stackWidth, stackHeight));
    }
    return frames;
}

TileLayout sideBySideLayout(int count, QRectF content, double gap, QSizeF minimum) {
    const double width = cellLength(content.width(), count, gap, minimum.width());
    const double rowLength = gap * (count - 1) + count * width;
    const double fit = rowLength <= 1 ? content.width() : content.width() / rowLength;
    const double scale = std::clamp(fit, minimumZoomScale, 1.0);
    const double height = std::max(std::min(content.height() / scale, kSideBySideMaximumHeight), minimum.height());
    TileLayout layout;
    for (int i = 0; i < count; ++i) {
        layout.frames.append(QRectF(content.x() + i * (width + gap), content.y(), width, height));
    }
    // The rectangle's top-left corner keeps its place on screen.
    layout.camera = Camera{QSizeF(content.x() * (1 - scale), content.y() * (1 - scale)), scale};
    return layout;
}

}  // namespace

QSizeF minimumCardSize(std::optional<ImageNodePresentation> imagePresentation, bool showsNativeChat) {
    if (imagePresentation == ImageNodePresentation::thumbnail) return {minimumThumbnailWidth, minimumThumbnailHeight};
    return {minimumCardWidth, showsNativeChat ? minimumChatCardHeight : minimumCardHeight};
}

QSizeF minimumCardSize(const CanvasNode& card) {
    return minimumCardSize(card.imagePresentation,
                           card.isTerminal() && card.presentation == TerminalPresentationMode::tui);
}

QRectF contentRect(QSizeF viewSize, CanvasLayoutDensity density) {
    const double p = inset(density);
    // The same margin on both sides, so the cards sit in the middle of the window.
    const double side = chromeSide + p;
    return QRectF(side, chromeTop + p / 2, std::max(viewSize.width() - 2 * side, kContentMinimumWidth),
                  std::max(viewSize.height() - chromeTop - chromeBottom - p, kContentMinimumHeight));
}

double clampedGap(double gap) {
    if (std::isnan(gap)) return minimumGap;
    return std::clamp(gap, minimumGap, maximumGap);
}

namespace {

QList<QRectF> stackedFrames(CanvasLayoutMode mode, int count, QRectF content, double gap, QSizeF minimum) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid:
        return gridFrames(autoGridColumns(count, content, minimum.width()), count, content, gap, minimum);
    case CanvasLayoutMode::twoColumns: return gridFrames(std::min(count, 2), count, content, gap, minimum);
    case CanvasLayoutMode::stacked: return gridFrames(1, count, content, gap, minimum);
    case CanvasLayoutMode::focusStack: return focusStackFrames(count, content, gap, minimum);
    case CanvasLayoutMode::sideBySide:
    case CanvasLayoutMode::manual: return {};
    }
    return {};
}

bool withinRect(const QList<QRectF>& frames, QRectF rect) {
    constexpr double kSlack = 0.5;
    return std::ranges::all_of(frames, [&](QRectF frame) {
        return frame.bottom() <= rect.bottom() + kSlack && frame.right() <= rect.right() + kSlack;
    });
}

}  // namespace

std::optional<TileLayout> tileLayout(CanvasLayoutMode mode, int count, QRectF content, double gap,
                                     QSizeF minimumFrame) {
    if (count <= 0 || mode == CanvasLayoutMode::manual) return std::nullopt;
    const double g = clampedGap(gap);
    const QSizeF m = minimumFrame;
    if (mode == CanvasLayoutMode::sideBySide) return sideBySideLayout(count, content, g, m);
    const auto laidIn = [&](double scale) {
        return stackedFrames(mode, count, QRectF(content.topLeft(), content.size() / scale), g, m);
    };
    QList<QRectF> frames = laidIn(1);
    if (withinRect(frames, content)) return TileLayout{std::move(frames), {}};
    // The largest zoom at which the cards, laid out in the rectangle the camera then shows,
    // fit it: fitting only gets easier as the zoom goes down.
    double fits = minimumZoomScale;
    double runsPast = 1;
    if (withinRect(laidIn(fits), QRectF(content.topLeft(), content.size() / fits))) {
        for (int step = 0; step < 20; ++step) {
            const double middle = (fits + runsPast) / 2;
            if (withinRect(laidIn(middle), QRectF(content.topLeft(), content.size() / middle)))
                fits = middle;
            else
                runsPast = middle;
        }
    }
    frames = laidIn(fits);
    // The larger rectangle's top-left corner is the rectangle's on screen.
    return TileLayout{std::move(frames), Camera{QSizeF(content.x() * (1 - fits), content.y() * (1 - fits)), fits}};
}

Camera cameraShowing(QRectF content, QRectF shown) {
    if (!(shown.width() > 0) || !(shown.height() > 0) || !std::isfinite(shown.width()) ||
        !std::isfinite(shown.height()))
        return {};
    const double fit = std::min(content.width() / shown.width(), content.height() / shown.height());
    const double scale = std::clamp(fit, minimumZoomScale, 1.0);
    // Tiles laid out in the rectangle itself keep the camera at rest, not a rounding off it.
    const auto settled = [](double value) { return std::abs(value) < kZoomEpsilon ? 0.0 : value; };
    return Camera{QSizeF(settled(content.center().x() - scale * shown.center().x()),
                         settled(content.top() - scale * shown.top())),
                  scale};
}

QRectF shownRect(QSizeF viewSize, Camera camera) {
    const double scale = std::max(camera.scale, 0.001);
    const QPointF offset(camera.offset.width(), camera.offset.height());
    return QRectF((QPointF(chromeSide, chromeTop) - offset) / scale,
                  (QPointF(viewSize.width() - viewEdgeMargin, viewSize.height() - chromeBottom) - offset) / scale);
}

QPointF positionInView(QPointF position, QSizeF size, QSizeF viewSize, Camera camera) {
    const double scale = std::max(camera.scale, 0.001);
    const QPointF offset(camera.offset.width(), camera.offset.height());
    const QPointF topLeft = (QPointF(chromeSide, chromeTop) - offset) / scale;
    const QPointF bottomRight =
        (QPointF(viewSize.width() - chromeSide, viewSize.height() - chromeBottom) - offset) / scale;
    const double x = std::max(std::min(position.x(), bottomRight.x() - size.width()), topLeft.x());
    const double y = std::max(std::min(position.y(), bottomRight.y() - size.height()), topLeft.y());
    return {x, y};
}

QList<QRectF> imageFramesClearOfTiles(const QList<QRectF>& tiles, const QList<QRectF>& images, QRectF content,
                                      double gap, std::optional<QRectF> shown) {
    QList<QRectF> frames = images;
    QList<QRectF> occupied = tiles;
    QList<qsizetype> moving;
    constexpr double kSlack = 0.5;
    for (qsizetype i = 0; i < images.size(); ++i) {
        if (firstOverlapping(tiles, images[i])) {
            moving.append(i);
            continue;
        }
        if (shown && !tiles.isEmpty() && !shown->adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(images[i])) {
            // Beside the tiles but cut off by the view's edge: the nearest place in view, if
            // it is free of the tiles and the picture fits there whole.
            const QSizeF size = images[i].size();
            const QPointF at(std::max(std::min(images[i].left(), shown->right() - size.width()), shown->left()),
                             std::max(std::min(images[i].top(), shown->bottom() - size.height()), shown->top()));
            const QRectF inView(at, size);
            if (size.width() > shown->width() + kSlack || size.height() > shown->height() + kSlack ||
                firstOverlapping(tiles, inView)) {
                moving.append(i);
                continue;
            }
            frames[i] = inView;
        }
        occupied.append(frames[i]);
    }
    if (moving.isEmpty()) return frames;

    double shelfTop = content.top();
    for (const QRectF& tile : tiles) shelfTop = std::max(shelfTop, tile.bottom() + gap);
    QPointF cursor(content.left(), shelfTop);
    double rowHeight = 0;
    for (const qsizetype i : moving) {
        const QSizeF size = images[i].size();
        // Each step passes a card or starts a row lower down, so the free place is found
        // once the rows are below every card; the bound only guards against numbers that
        // stop moving (a gap lost to rounding far out on the canvas).
        std::optional<QRectF> free;
        for (int step = 0; step < 100'000 && !free; ++step) {
            const QRectF candidate(cursor, size);
            if (cursor.x() > content.left() && candidate.right() > content.right()) {
                cursor = QPointF(content.left(), cursor.y() + std::max(rowHeight, size.height()) + gap);
                rowHeight = 0;
            } else if (const QRectF* taken = firstOverlapping(occupied, candidate)) {
                cursor.setX(taken->right() + gap);
            } else {
                free = candidate;
            }
        }
        if (!free) {
            double bottom = shelfTop;
            for (const QRectF& each : occupied) bottom = std::max(bottom, each.bottom() + gap);
            free = QRectF(QPointF(content.left(), bottom), size);
        }
        frames[i] = *free;
        occupied.append(*free);
        rowHeight = std::max(rowHeight, size.height());
        cursor.setX(free->right() + gap);
    }
    return frames;
}

std::optional<QList<QUuid>> nodeOrderByPromotingPrimary(const QList<QUuid>& order, const QSet<QUuid>& tileableIDs,
                                                        const QUuid& primaryID) {
    const qsizetype primaryIndex = order.indexOf(primaryID);
    if (!tileableIDs.contains(primaryID) || primaryIndex < 0) return std::nullopt;
    const auto first =
        std::find_if(order.begin(), order.end(), [&](const QUuid& id) { return tileableIDs.contains(id); });
    const qsizetype target = first - order.begin();
    if (target == primaryIndex) return order;
    // Only the cards from the first tileable place up to the primary's old place move on by one.
    QList<QUuid> promoted = order;
    promoted.removeAt(primaryIndex);
    promoted.insert(target, primaryID);
    return promoted;
}

std::optional<Camera> zoomed(const Camera& camera, double factor, QPointF anchor) {
    const double oldScale = camera.scale;
    const double scale = std::clamp(oldScale * factor, minimumZoomScale, maximumZoomScale);
    if (!(std::abs(scale - oldScale) > kZoomEpsilon)) return std::nullopt;
    const double ratio = scale / oldScale;
    const QSizeF offset(anchor.x() - ratio * (anchor.x() - camera.offset.width()),
                        anchor.y() - ratio * (anchor.y() - camera.offset.height()));
    return Camera{offset, scale};
}

Camera fitting(const QList<QRectF>& frames, QSizeF viewSize) {
    if (frames.isEmpty()) return Camera{};
    double minX = frames.first().left();
    double minY = frames.first().top();
    double maxX = frames.first().right();
    double maxY = frames.first().bottom();
    for (const QRectF& frame : frames) {
        minX = std::min(minX, frame.left());
        minY = std::min(minY, frame.top());
        maxX = std::max(maxX, frame.right());
        maxY = std::max(maxY, frame.bottom());
    }
    const double boxWidth = maxX - minX + 2 * fitMargin;
    const double boxHeight = maxY - minY + 2 * fitMargin;
    // The band between the toolbar and the voice pill, where nothing covers a card.
    const double clearHeight = std::max(viewSize.height() - chromeTop - chromeBottom, 1.0);
    const double scale =
        std::clamp(std::min(clearHeight / boxHeight, viewSize.width() / boxWidth), minimumZoomScale, maximumFitScale);
    return Camera{QSizeF((viewSize.width() - boxWidth * scale) / 2 - (minX - fitMargin) * scale,
                         chromeTop + (clearHeight - boxHeight * scale) / 2 - (minY - fitMargin) * scale),
                  scale};
}

bool isShownInFocus(QRectF frame, const Camera& camera, QRectF content) {
    return std::abs(frame.x() - content.x()) <= 2 && std::abs(frame.y() - content.y()) <= 2 &&
           std::abs(frame.width() - content.width()) <= 2 && std::abs(frame.height() - content.height()) <= 2 &&
           std::abs(camera.scale - 1) <= 0.01 && std::abs(camera.offset.width()) <= 1 &&
           std::abs(camera.offset.height()) <= 1;
}

bool frameContains(QRectF frame, QPointF point) {
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top() &&
           point.y() < frame.bottom();
}

std::optional<QUuid> swapTargetID(QRectF draggedFrame, const QList<Candidate>& candidates, double minimumOverlapRatio) {
    if (!(draggedFrame.width() > 0) || !(draggedFrame.height() > 0)) return std::nullopt;
    // A frame moved by a translation that is no number overlaps nothing.
    if (!std::isfinite(draggedFrame.x()) || !std::isfinite(draggedFrame.y())) return std::nullopt;
    const QPointF centre = draggedFrame.center();
    const double draggedArea = area(draggedFrame);
    std::optional<QUuid> bestId;
    double bestScore = 0;
    for (const Candidate& candidate : candidates) {
        const QRectF frame = candidate.frame;
        if (!(frame.width() > 0) || !(frame.height() > 0)) continue;
        const double left = std::max(frame.left(), draggedFrame.left());
        const double right = std::min(frame.right(), draggedFrame.right());
        const double top = std::max(frame.top(), draggedFrame.top());
        const double bottom = std::min(frame.bottom(), draggedFrame.bottom());
        // Frames that only touch along an edge do not overlap.
        if (!(right > left) || !(bottom > top)) continue;
        const double overlap = (right - left) * (bottom - top) / std::max(std::min(area(frame), draggedArea), 1.0);
        const double score = frameContains(frame, centre) ? overlap + 1 : overlap;
        if (!(minimumOverlapRatio <= score)) continue;
        if (!bestId || score > bestScore) {
            bestId = candidate.id;
            bestScore = score;
        }
    }
    return bestId;
}

DropOutcome dropOutcome(const std::optional<QUuid>& target, bool freeMoveAllowed) {
    if (target) return DropOutcome::swap(*target);
    return freeMoveAllowed ? DropOutcome::move() : DropOutcome::snapBack();
}

QList<int> readingOrder(const QList<QRectF>& frames, double rowTolerance) {
    QList<int> byTop(frames.size());
    std::iota(byTop.begin(), byTop.end(), 0);
    std::stable_sort(byTop.begin(), byTop.end(), [&](int a, int b) { return frames[a].top() < frames[b].top(); });
    QList<QList<int>> rows;
    for (int index : byTop) {
        if (!rows.isEmpty() && std::abs(frames[index].top() - frames[rows.last().first()].top()) <= rowTolerance) {
            rows.last().append(index);
        } else {
            rows.append(QList<int>{index});
        }
    }
    QList<int> order;
    order.reserve(frames.size());
    for (QList<int>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [&](int a, int b) { return frames[a].left() < frames[b].left(); });
        order.append(row);
    }
    return order;
}

std::optional<QList<QUuid>> orderByMoving(const QList<QUuid>& order, const QUuid& moved, const QUuid& target) {
    if (moved == target) return std::nullopt;
    const qsizetype from = order.indexOf(moved);
    const qsizetype to = order.indexOf(target);
    if (from < 0 || to < 0) return std::nullopt;
    QList<QUuid> reordered = order;
    reordered.removeAt(from);
    reordered.insert(to, moved);
    return reordered;
}

QList<QRectF> manualRefillFrames(const QList<QRectF>& frames) {
    if (frames.size() < 2) return frames;
    QList<QRectF> sorted;
    sorted.reserve(frames.size());
    for (int index : readingOrder(frames, readingOrderRowTolerance)) sorted.append(frames[index]);
    return sorted;
}

QSizeF resizedSize(QSizeF size, QSizeF translation) {
    return QSizeF(std::max(size.width() + translation.width(), minimumCardWidth),
                  std::max(size.height() + translation.height(), minimumCardHeight));
}

std::optional<QUuid> cardAt(const QList<StackedCard>& cards, QPointF point) {
    const StackedCard* front = nullptr;
    for (const StackedCard& card : cards) {
        if (!frameContains(card.frame, point)) continue;
        if (!front || card.z > front->z) front = &card;
    }
    if (!front) return std::nullopt;
    return front->id;
}

QString snapBackHintMessage(CanvasLayoutMode mode) {
    return displayTitle(mode) + QStringLiteral(" arranges cards for you — drop a card onto another to swap them.");
}

QString rearrangeModeHintMessage() {
    return QStringLiteral(
        "Rearrange mode — drag any card by its body onto another to swap them. Press Esc when "
        "you're done.");
}

}  // namespace qm::CanvasArrangementPolicy
