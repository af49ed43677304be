#include "UI/Canvas/NodeViewLayoutPolicy.h"

#include <algorithm>

#include "Canvas/Store/CanvasArrangementPolicy.h"

namespace qm::NodeViewLayoutPolicy {

namespace {

bool isThumbnailPresentation(std::optional<ImageNodePresentation> presentation) {
    return presentation == ImageNodePresentation::thumbnail;
}

}  // namespace

QSizeF canvasTranslation(QSizeF viewTranslation, double cameraScale) {
    // The store keeps the scale within 0.3...2.5; a zero here would only come from a
    // card shown before the store, and then the pointer's own movement is the best guess.
    if (cameraScale <= 0) return viewTranslation;
    return QSizeF(viewTranslation.width() / cameraScale, viewTranslation.height() / cameraScale);
}

double minimumNodeWidth(std::optional<ImageNodePresentation> imagePresentation) {
    return CanvasArrangementPolicy::minimumCardSize(imagePresentation, false).width();
}

double minimumNodeHeight(std::optional<ImageNodePresentation> imagePresentation, bool isTUIAgent) {
    return CanvasArrangementPolicy::minimumCardSize(imagePresentation, isTUIAgent).height();
}

QSizeF frameSize(QSizeF nodeSize, QSizeF resizeOffset, std::optional<ImageNodePresentation> imagePresentation,
                 bool isTUIAgent) {
    return QSizeF(
        std::max(minimumNodeWidth(imagePresentation), nodeSize.width() + resizeOffset.width()),
        std::max(minimumNodeHeight(imagePresentation, isTUIAgent), nodeSize.height() + resizeOffset.height()));
}

double visualContentHeight(double nodeHeight, double resizeOffsetHeight, double cameraScale) {
    const double cardHeight = std::max(nodeHeight + resizeOffsetHeight, terminalMeasureMinimumHeight);
    return std::max(0.0, (cardHeight - headerHeight) * cameraScale);
}

double scaleEffect(bool isDragging, bool isSwapTarget) {
    if (isDragging) return draggedScale;
    return isSwapTarget ? swapTargetScale : 1.0;
}

bool grabLayerIsLive(bool isFocused, bool arrangeMode, bool commandHeld) {
    if (isFocused) return false;
    return arrangeMode || commandHeld;
}

bool grabModeActive(bool isFocused, bool arrangeMode) { return arrangeMode && !isFocused; }

bool showsRearrangeAffordance(bool arrangeMode, bool isFocused, bool isDragging) {
    return arrangeMode && !isFocused && !isDragging;
}

bool showsResizeHandle(std::optional<ImageNodePresentation> imagePresentation, bool isFocused) {
    return !isThumbnailPresentation(imagePresentation) && !isFocused;
}

ViewButton viewButton(std::optional<ImageNodePresentation> imagePresentation, bool isFocused) {
    static const QString enlarge = QStringLiteral("arrow.up.left.and.arrow.down.right");
    static const QString reduce = QStringLiteral("arrow.down.right.and.arrow.up.left");
    if (imagePresentation == ImageNodePresentation::expanded) return {reduce, QStringLiteral("Collapse to thumbnail")};
    if (imagePresentation == ImageNodePresentation::thumbnail) return {enlarge, QStringLiteral("Open and annotate")};
    if (isFocused) return {reduce, QStringLiteral("Exit focus")};
    return {enlarge, QStringLiteral("Focus")};
}

AttachmentChipStyle attachmentChipStyle(const QString& message) {
    if (message.endsWith(QLatin1String(" failed"))) return AttachmentChipStyle::failed;
    if (message.endsWith(QLatin1String(" queued"))) return AttachmentChipStyle::queued;
    return AttachmentChipStyle::attached;
}

QString attachmentChipSymbol(AttachmentChipStyle style) {
    switch (style) {
    case AttachmentChipStyle::failed: return QStringLiteral("exclamationmark.triangle.fill");
    case AttachmentChipStyle::queued: return QStringLiteral("clock.fill");
    case AttachmentChipStyle::attached: return QStringLiteral("paperclip");
    }
    return QStringLiteral("paperclip");
}

QString attachmentChipStyleName(AttachmentChipStyle style) {
    switch (style) {
    case AttachmentChipStyle::failed: return QStringLiteral("failed");
    case AttachmentChipStyle::queued: return QStringLiteral("queued");
    case AttachmentChipStyle::attached: return QStringLiteral("attached");
    }
    return QStringLiteral("attached");
}

}  // namespace qm::NodeViewLayoutPolicy
