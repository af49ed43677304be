#pragma once

#include <optional>

#include <QSizeF>
#include <QString>

#include "Canvas/Store/ImageNodePresentation.h"

// The geometry and the small decisions of one card's view: its size minimums, the
// content height its terminal is shown at, the scale it is drawn at while dragged,
// who takes a press on its body, and which of its optional members it shows. Pure;
// any thread.
namespace qm::NodeViewLayoutPolicy {

// The header row, in card points, that the terminal's content height leaves out.
inline constexpr double headerHeight = 42;
// The card height a terminal's content height is measured from, at least.
inline constexpr double terminalMeasureMinimumHeight = 240;
inline constexpr double draggedScale = 1.022;
inline constexpr double swapTargetScale = 0.965;

// A mouse translation in view points as canvas units: divided by the camera scale,
// so a card follows the pointer one to one at every zoom.
QSizeF canvasTranslation(QSizeF viewTranslation, double cameraScale);

double minimumNodeWidth(std::optional<ImageNodePresentation> imagePresentation);
// 190 for a thumbnail, 380 for an agent card shown as its native chat, else 240.
double minimumNodeHeight(std::optional<ImageNodePresentation> imagePresentation, bool isTUIAgent);
// The card's frame while a resize is in progress, never below the minimums.
QSizeF frameSize(QSizeF nodeSize, QSizeF resizeOffset, std::optional<ImageNodePresentation> imagePresentation,
                 bool isTUIAgent);
// The terminal's content height in screen points: the card's height (at least 240)
// less the header, times the camera scale; never negative.
double visualContentHeight(double nodeHeight, double resizeOffsetHeight, double cameraScale);

double scaleEffect(bool isDragging, bool isSwapTarget);

// The grab layer over the content takes presses: never in focus mode, always in
// rearrange mode, else while Command (Ctrl here) is held.
bool grabLayerIsLive(bool isFocused, bool arrangeMode, bool commandHeld);
// The grab layer's open-hand mode.
bool grabModeActive(bool isFocused, bool arrangeMode);
bool showsRearrangeAffordance(bool arrangeMode, bool isFocused, bool isDragging);
bool showsResizeHandle(std::optional<ImageNodePresentation> imagePresentation, bool isFocused);

// The header's image or focus button.
struct ViewButton {
    QString symbol;
    QString help;
    bool operator==(const ViewButton&) const = default;
};
ViewButton viewButton(std::optional<ImageNodePresentation> imagePresentation, bool isFocused);

// How the attachment chip reads a message: " failed" is tested before " queued",
// each with its leading space.
enum class AttachmentChipStyle { attached, queued, failed };
AttachmentChipStyle attachmentChipStyle(const QString& message);
QString attachmentChipSymbol(AttachmentChipStyle style);
// The style's name for the view, which colours the chip by it from the theme.
QString attachmentChipStyleName(AttachmentChipStyle style);

}  // namespace qm::NodeViewLayoutPolicy
