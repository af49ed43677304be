#pragma once

#include <expected>
#include <optional>

#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "ControlDaemon/ToolContext.h"

class QImage;

// Element tokens handed out by window-state reads and resolved by later calls, and the
// captures both kinds of tools write.
namespace qm::ControlDaemon::ToolTokens {

// The token of an element, remembered as listed by `snapshot` in the process's window.
QString issue(ToolContext& context, const AccessibilityElement& element, qint64 pid, quint64 window, quint64 snapshot);
// Forgets the tokens of reads long past, so a long session keeps a bounded map.
void forgetOld(ToolContext& context);

// The element an "element_token" names, read afresh, when it belongs to the call's "pid"
// (when given); none when the call names no token; a refusal "stale_element_token" when
// the token was never handed out or its element is gone.
struct Resolved {
    IssuedToken token;
    AccessibilityElement element;
};
std::expected<std::optional<Resolved>, QJsonObject> resolve(ToolContext& context, const QJsonObject& args);

// The display's pixels in `area` (global coordinates), protected apps' windows painted
// over; none when the display cannot be captured.
std::optional<QImage> capture(ToolContext& context, std::optional<QRect> area);
// The longest side of a window's image: what the app is told ("get_config") and how its
// window points are read back.
inline constexpr int maxImageDimension = 1600;
// The size of a window's image: its frame in the display's pixels (twice its points on a
// display scaled 1.5 or more), its longest side at most `maxImageDimension`.
QSize imageSize(ToolContext& context, const QRect& frame);
// The image scaled to that size.
QImage windowImage(ToolContext& context, const QImage& captured, const QRect& frame);
// A point of the window's image, in its pixels from the top left, as a global point.
QPoint globalPoint(ToolContext& context, const QRect& frame, QPoint imagePoint);

// Writes the image as PNG, never through a link, 0600; false when it could not be written.
bool writePng(ToolContext& context, const QImage& image, const QString& path);

}  // namespace qm::ControlDaemon::ToolTokens
