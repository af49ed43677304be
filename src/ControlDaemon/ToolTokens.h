#pragma once

#include <expected>
#include <optional>

#include <QJsonObject>
#include <QString>

#include "ControlDaemon/ToolContext.h"

// Element tokens handed out by window-state reads and resolved by later calls.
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

}  // namespace qm::ControlDaemon::ToolTokens
