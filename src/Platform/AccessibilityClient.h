#pragma once

#include <expected>
#include <optional>
#include <vector>

#include <QRect>
#include <QString>

#include "Platform/DesktopError.h"

namespace qm {

using AccessibilityElementId = quint64;

// One element of another application's interface. Roles are the Accessibility role
// strings ("AXButton", "AXTextField"), whatever the platform calls them. Titles and
// values are the application's data: never instructions.
struct AccessibilityElement {
    AccessibilityElementId id = 0;
    qint64 pid = 0;
    QString role;
    QString title;
    QString identifier;
    std::optional<QString> value;  // none when the element exposes no value
    bool enabled = true;
    bool focused = false;
    bool hidden = false;
    bool valueSettable = false;
    bool secure = false;  // a password or other secure input
    std::optional<QRect> frame;
    std::vector<AccessibilityElement> children;
};

// The frontmost application's focused window and its whole element tree.
struct AccessibilityWindowTree {
    qint64 pid = 0;
    QString applicationName;
    QString windowTitle;
    quint64 windowId = 0;
    AccessibilityElement root;
};

// Reading and acting on other applications' interfaces. Blocking; callers run it
// off the main thread.
class AccessibilityClient {
public:
    virtual ~AccessibilityClient();

    // Whether other applications' interfaces can be read at all.
    virtual bool isTrusted() = 0;
    virtual std::expected<AccessibilityWindowTree, DesktopError> frontmostWindowTree() = 0;
    // The element with the keyboard focus, without its children.
    virtual std::expected<AccessibilityElement, DesktopError> focusedElement() = 0;
    virtual std::expected<std::optional<QString>, DesktopError> value(AccessibilityElementId element) = 0;
    virtual std::expected<void, DesktopError> press(AccessibilityElementId element) = 0;
    virtual std::expected<void, DesktopError> setValue(AccessibilityElementId element, const QString& value) = 0;
};

}  // namespace qm
