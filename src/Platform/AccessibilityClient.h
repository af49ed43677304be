#pragma once

#include <expected>
#include <optional>
#include <vector>

#include <QPoint>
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
    // The element it belongs to; 0 for a window, or when it was not read.
    AccessibilityElementId parent = 0;
    qint64 pid = 0;
    QString role;
    QString title;
    // The accessible description, read for a control without a title: where GTK puts an
    // icon button's tooltip.
    QString description;
    QString identifier;
    std::optional<QString> value;  // none when the element exposes no value, and never for a secure one
    std::optional<int> caret;      // the caret's offset in `value` in UTF-16 units, when the element says
    bool enabled = true;
    bool focused = false;
    bool hidden = false;         // not showing on screen
    bool valueSettable = false;  // its whole text can be set
    bool editable = false;       // it takes typed text
    bool multiline = false;      // a typed line break stays in it
    bool secure = false;         // a password or other secure input
    bool pressable = false;      // it offers a press, click or activate action
    std::optional<QRect> frame;  // global coordinates, top-left origin
    std::vector<AccessibilityElement> children;
};

// How much of each element a walk reads: all of it, or what it shows (role, title, states
// and value), whose elements may lack their frame, description, identifier, caret and
// whether they are pressable, and which costs a toolkit far fewer calls.
enum class AccessibilityTreeDetail { full, shown };

// How far a walk of an element tree goes: elements visited, and levels below its root.
struct AccessibilityTreeLimits {
    int maxNodes = 4000;
    int maxDepth = 48;
    AccessibilityTreeDetail detail = AccessibilityTreeDetail::full;
};

// An application's focused window and its element tree, as far as the walk went.
struct AccessibilityWindowTree {
    qint64 pid = 0;
    QString applicationName;
    QString windowTitle;
    std::optional<QRect> frame;
    AccessibilityElement root;  // the window element itself
    bool minimized = false;     // iconified by the window manager
};

// A selection in an element's text, in UTF-16 units of its value; a caret is a
// selection of length 0.
struct AccessibilityTextRange {
    qint64 location = 0;
    qint64 length = 0;

    friend bool operator==(const AccessibilityTextRange&, const AccessibilityTextRange&) = default;
};

// Reading and acting on other applications' interfaces. Blocking, each call bounded
// in time; callers run it off the main thread. Any thread.
class AccessibilityClient {
public:
    virtual ~AccessibilityClient();

    // Whether other applications' interfaces can be read at all.
    virtual bool isTrusted() = 0;
    // The focused (else the active, else the first showing) window of the application
    // with that process; none when it has no window to read.
    virtual std::expected<std::optional<AccessibilityWindowTree>, DesktopError> focusedWindowTree(
        qint64 pid, AccessibilityTreeLimits limits) = 0;
    // The application's menu bar with its menus and items; none when it has none.
    virtual std::expected<std::optional<AccessibilityElement>, DesktopError> menuBar(
        qint64 pid, AccessibilityTreeLimits limits) = 0;
    // The element with the keyboard focus on the whole desktop, without its children;
    // none when nothing has it.
    virtual std::expected<std::optional<AccessibilityElement>, DesktopError> focusedElement() = 0;
    // A fresh reading of one element, without its children.
    virtual std::expected<AccessibilityElement, DesktopError> element(AccessibilityElementId element) = 0;
    // The deepest showing element of the process's windows at a global point.
    virtual std::expected<std::optional<AccessibilityElement>, DesktopError> elementAt(QPoint point, qint64 pid) = 0;
    // The element's own press, click or activate action.
    virtual std::expected<void, DesktopError> press(AccessibilityElementId element) = 0;
    // How far a run of presses got: the elements pressed, in order, and the error that
    // stopped it.
    struct PressRun {
        int pressed = 0;
        std::optional<DesktopError> error;
    };
    // Presses the elements in order and answers once every press has taken effect. By
    // default one press after another; a toolkit that clicks a button a while after its
    // press has several clicks under way at once, never two of one button.
    virtual PressRun pressInOrder(const std::vector<AccessibilityElementId>& elements);
    // Replaces the element's whole text.
    virtual std::expected<void, DesktopError> setValue(AccessibilityElementId element, const QString& value) = 0;
    // Makes the application frontmost and raises its focused, else first, window.
    virtual std::expected<void, DesktopError> raiseWindow(qint64 pid) = 0;
    // The text selected in the element; none when nothing is selected. Never read for a
    // secure element. A client that cannot read selections says it is not supported.
    virtual std::expected<std::optional<QString>, DesktopError> selectedText(AccessibilityElementId element);
    // Every window of the application with that process, showing or not, each with its
    // title and tree within the limits, in the application's order. By default the
    // focused window alone.
    virtual std::expected<std::vector<AccessibilityWindowTree>, DesktopError> windowTrees(
        qint64 pid, AccessibilityTreeLimits limits);
    // The element's selection, else its caret; none when it has neither. Never read for a
    // secure element. A client that cannot read it says it is not supported.
    virtual std::expected<std::optional<AccessibilityTextRange>, DesktopError> selectedRange(
        AccessibilityElementId element);
    // Asks that the application with that process expose its whole interface (toolkits
    // that build their trees only on demand). Bounded to a quarter second; a client
    // without such a switch says it is not supported.
    virtual std::expected<void, DesktopError> enableManualAccessibility(qint64 pid);
    // Inserts the text at the element's caret (at its end without one), as typing would,
    // without the keyboard. Refused for a secure element; a client that cannot edit text
    // directly says it is not supported.
    virtual std::expected<void, DesktopError> insertText(AccessibilityElementId element, const QString& text);
};

}  // namespace qm
