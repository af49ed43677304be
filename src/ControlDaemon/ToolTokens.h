#pragma once

#include <expected>
#include <optional>

#include <QJsonObject>
#include <QRect>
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
// Writes the image as PNG, never through a link, 0600; false when it could not be written.
bool writePng(ToolContext& context, const QImage& image, const QString& path);

}  // namespace qm::ControlDaemon::ToolTokens
