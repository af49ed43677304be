#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <QRect>
#include <QString>

#include "Platform/AccessibilityClient.h"

class QPainter;

namespace qm {

class SimulatedDesktop;

// One control of a scripted window, with its children.
struct SimulatedElement {
    QString role;  // "AXButton", "AXTextField", ...
    QString title;
    QString identifier;
    std::optional<QString> value;
    bool enabled = true;
    bool hidden = false;
    bool valueSettable = false;
    bool secure = false;
    // Text roles take typed text; AXTextArea keeps a typed line break.
    bool editable = false;
    bool multiline = false;
    // Whether it offers a press; buttons and every element with `onPress` do.
    bool pressable = false;
    QRect frame;
    std::vector<SimulatedElement> children;
    // Runs when the element is pressed, to script what the press does.
    std::function<void(SimulatedDesktop&)> onPress;
    // Runs when Return is posted while it has the focus: a chat box that sends and clears.
    std::function<void(SimulatedDesktop&)> onReturn;
};

// The elements of a simulated desktop's windows and menu bars: what each holds and shows,
// the keyboard focus, what presses and typing change in them, and their scripted selections
// and press replies. The desktop that holds it keeps the applications and windows and asks
// it by window. Thread-safe; it never calls back into the desktop, whose scripts the desktop
// runs itself.
class SimulatedElementTree {
public:
    using Script = std::function<void(SimulatedDesktop&)>;

    // The element and its children in `window` (0 for a menu bar); the root's id.
    AccessibilityElementId add(const SimulatedElement& element, quint64 window);
    // The application now runs as `pid`: the elements of its windows and its menu bar are its.
    void assignPid(const std::vector<quint64>& windows, AccessibilityElementId menuBar, qint64 pid);

    std::optional<AccessibilityElementId> withIdentifier(const QString& identifier) const;
    // An unknown element clears the focus.
    void focus(AccessibilityElementId element);
    // Clears the focus when it is in `window`, whose application ended.
    void blur(quint64 window);
    void retitle(AccessibilityElementId element, const QString& title);
    QString titleOf(AccessibilityElementId element) const;
    int pressCount(AccessibilityElementId element) const;
    std::optional<QString> heldValue(AccessibilityElementId element) const;
    void setSelectedText(AccessibilityElementId element, std::optional<QString> text);
    void setSelectedRange(AccessibilityElementId element, std::optional<AccessibilityTextRange> range);
    void setPressReply(AccessibilityElementId element, std::optional<DesktopError> error);
    void setElementValue(AccessibilityElementId element, std::optional<QString> value);

    // Readings, in which a secure field's text never shows.
    // The element and its children, depth first, within the limits.
    AccessibilityElement tree(AccessibilityElementId root, const AccessibilityTreeLimits& limits) const;
    std::optional<AccessibilityElement> focused() const;
    std::expected<AccessibilityElement, DesktopError> element(AccessibilityElementId element) const;
    // Down from `root` through the showing children that hold the point, to the deepest.
    AccessibilityElement deepestAt(AccessibilityElementId root, QPoint point) const;
    std::expected<std::optional<QString>, DesktopError> selectedText(AccessibilityElementId element) const;
    std::expected<std::optional<AccessibilityTextRange>, DesktopError> selectedRange(
        AccessibilityElementId element) const;

    // A press is counted, then answers its scripted reply or hands back its script.
    std::expected<Script, DesktopError> press(AccessibilityElementId element);
    std::expected<void, DesktopError> setValue(AccessibilityElementId element, const QString& value);
    // Into an enabled editor that is not secure, at its caret.
    std::expected<void, DesktopError> insertText(AccessibilityElementId element, const QString& text);
    // Return without modifiers: the focused element's script, or else a new line in a
    // multi-line editor.
    Script pressReturn();
    // Keystrokes reach the focused field only when it is in `frontWindow`.
    void type(const QString& text, quint64 frontWindow);
    // A left click: the last editor in `window` under the point takes the focus.
    void focusEditorAt(quint64 window, QPoint point);
    // The window's showing controls, text fields white.
    void paint(QPainter& painter, quint64 window) const;

private:
    struct Node {
        AccessibilityElement element;  // without children
        quint64 window = 0;
        std::vector<AccessibilityElementId> children;
        Script onPress;
        Script onReturn;
        int presses = 0;
    };

    AccessibilityElementId addNode(const SimulatedElement& element, quint64 window, AccessibilityElementId parent);
    void focusNode(AccessibilityElementId element);
    AccessibilityElement reading(const Node& node) const;
    // `visited` counts across the walk.
    AccessibilityElement walk(AccessibilityElementId id, const AccessibilityTreeLimits& limits, int depth,
                              int& visited) const;

    mutable std::mutex m_mutex;
    std::map<AccessibilityElementId, Node> m_nodes;
    AccessibilityElementId m_focused = 0;
    AccessibilityElementId m_nextElement = 1;
    std::map<AccessibilityElementId, QString> m_selections;
    std::map<AccessibilityElementId, AccessibilityTextRange> m_selectedRanges;
    std::map<AccessibilityElementId, DesktopError> m_pressReplies;
};

}  // namespace qm
