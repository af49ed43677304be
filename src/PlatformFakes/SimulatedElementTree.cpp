#include "PlatformFakes/SimulatedElementTree.h"

#include <algorithm>

#include <QColor>
#include <QPainter>

namespace qm {
namespace {

bool isTextRole(const QString& role) {
    return role == u"AXTextField" || role == u"AXTextArea" || role == u"AXSearchField" || role == u"AXComboBox";
}

bool isPressRole(const QString& role) {
    return role == u"AXButton" || role == u"AXMenuItem" || role == u"AXMenuBarItem" || role == u"AXCheckBox" ||
           role == u"AXRadioButton" || role == u"AXPopUpButton" || role == u"AXLink" || role == u"AXMenuButton";
}

// An element's entry in one of the per-element tables: set to the value, or gone without one.
template <typename Map, typename Value>
void setOrErase(Map& map, AccessibilityElementId element, std::optional<Value> value) {
    if (value) {
        map[element] = std::move(*value);
    } else {
        map.erase(element);
    }
}

}  // namespace

AccessibilityElementId SimulatedElementTree::add(const SimulatedElement& element, quint64 window) {
    std::lock_guard lock(m_mutex);
    return addNode(element, window, 0);
}

AccessibilityElementId SimulatedElementTree::addNode(const SimulatedElement& element, quint64 window,
                                                     AccessibilityElementId parent) {
    const AccessibilityElementId id = m_nextElement++;
    Node node;
    node.element.id = id;
    node.element.parent = parent;
    node.element.role = element.role;
    node.element.title = element.title;
    node.element.identifier = element.identifier;
    node.element.value = element.value;
    node.element.enabled = element.enabled;
    node.element.hidden = element.hidden;
    node.element.valueSettable = element.valueSettable;
    node.element.secure = element.secure;
    node.element.editable = element.editable || isTextRole(element.role);
    node.element.multiline = element.multiline || element.role == u"AXTextArea";
    node.element.pressable = element.pressable || bool(element.onPress) || isPressRole(element.role);
    if (node.element.value) node.element.caret = int(node.element.value->size());
    if (!element.frame.isEmpty()) node.element.frame = element.frame;
    node.window = window;
    node.onPress = element.onPress;
    node.onReturn = element.onReturn;
    for (const SimulatedElement& child : element.children) node.children.push_back(addNode(child, window, id));
    m_nodes.emplace(id, std::move(node));
    return id;
}

void SimulatedElementTree::assignPid(const std::vector<quint64>& windows, AccessibilityElementId menuBar, qint64 pid) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, node] : m_nodes) {
        const bool inWindow = std::ranges::find(windows, node.window) != windows.end();
        if (inWindow && node.window != 0) node.element.pid = pid;
    }
    // The menu bar's elements belong to no window.
    if (menuBar == 0) return;
    std::vector<AccessibilityElementId> pending{menuBar};
    while (!pending.empty()) {
        Node& node = m_nodes.at(pending.back());
        pending.pop_back();
        node.element.pid = pid;
        pending.insert(pending.end(), node.children.begin(), node.children.end());
    }
}

std::optional<AccessibilityElementId> SimulatedElementTree::withIdentifier(const QString& identifier) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, node] : m_nodes)
        if (node.element.identifier == identifier) return id;
    return std::nullopt;
}

void SimulatedElementTree::focus(AccessibilityElementId element) {
    std::lock_guard lock(m_mutex);
    focusNode(element);
}

void SimulatedElementTree::focusNode(AccessibilityElementId element) {
    if (m_focused != 0 && m_nodes.contains(m_focused)) m_nodes[m_focused].element.focused = false;
    m_focused = m_nodes.contains(element) ? element : 0;
    if (m_focused != 0) m_nodes[m_focused].element.focused = true;
}

void SimulatedElementTree::blur(quint64 window) {
    std::lock_guard lock(m_mutex);
    if (m_focused != 0 && m_nodes.at(m_focused).window == window) focusNode(0);
}

void SimulatedElementTree::retitle(AccessibilityElementId element, const QString& title) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_nodes.find(element); it != m_nodes.end()) it->second.element.title = title;
}

QString SimulatedElementTree::titleOf(AccessibilityElementId element) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    return it == m_nodes.end() ? QString() : it->second.element.title;
}

int SimulatedElementTree::pressCount(AccessibilityElementId element) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    return it == m_nodes.end() ? 0 : it->second.presses;
}

std::optional<QString> SimulatedElementTree::heldValue(AccessibilityElementId element) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    if (it == m_nodes.end()) return std::nullopt;
    return it->second.element.value;
}

void SimulatedElementTree::setSelectedText(AccessibilityElementId element, std::optional<QString> text) {
    std::lock_guard lock(m_mutex);
    setOrErase(m_selections, element, std::move(text));
}

void SimulatedElementTree::setSelectedRange(AccessibilityElementId element,
                                            std::optional<AccessibilityTextRange> range) {
    std::lock_guard lock(m_mutex);
    setOrErase(m_selectedRanges, element, std::move(range));
}

void SimulatedElementTree::setPressReply(AccessibilityElementId element, std::optional<DesktopError> error) {
    std::lock_guard lock(m_mutex);
    setOrErase(m_pressReplies, element, std::move(error));
}

void SimulatedElementTree::setElementValue(AccessibilityElementId element, std::optional<QString> value) {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    if (it == m_nodes.end()) return;
    it->second.element.caret = value ? std::optional(int(value->size())) : std::nullopt;
    it->second.element.value = std::move(value);
}

AccessibilityElement SimulatedElementTree::reading(const Node& node) const {
    AccessibilityElement element = node.element;
    // A secure field's text is never read out.
    if (element.secure) {
        element.value.reset();
        element.caret.reset();
    }
    return element;
}

AccessibilityElement SimulatedElementTree::walk(AccessibilityElementId id, const AccessibilityTreeLimits& limits,
                                                int depth, int& visited) const {
    const Node& node = m_nodes.at(id);
    visited += 1;
    AccessibilityElement element = reading(node);
    if (depth >= limits.maxDepth) return element;
    for (AccessibilityElementId child : node.children) {
        if (visited >= limits.maxNodes) break;
        element.children.push_back(walk(child, limits, depth + 1, visited));
    }
    return element;
}

AccessibilityElement SimulatedElementTree::tree(AccessibilityElementId root,
                                                const AccessibilityTreeLimits& limits) const {
    std::lock_guard lock(m_mutex);
    int visited = 0;
    return walk(root, limits, 0, visited);
}

std::optional<AccessibilityElement> SimulatedElementTree::focused() const {
    std::lock_guard lock(m_mutex);
    if (m_focused == 0) return std::nullopt;
    return reading(m_nodes.at(m_focused));
}

std::expected<AccessibilityElement, DesktopError> SimulatedElementTree::element(AccessibilityElementId element) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    if (it == m_nodes.end()) return std::unexpected(DesktopError::noSuchElement);
    return reading(it->second);
}

AccessibilityElement SimulatedElementTree::deepestAt(AccessibilityElementId root, QPoint point) const {
    std::lock_guard lock(m_mutex);
    AccessibilityElementId found = root;
    for (bool descended = true; descended;) {
        descended = false;
        for (AccessibilityElementId child : m_nodes.at(found).children) {
            const AccessibilityElement& element = m_nodes.at(child).element;
            if (!element.hidden && element.frame && element.frame->contains(point)) {
                found = child;
                descended = true;
                break;
            }
        }
    }
    return reading(m_nodes.at(found));
}

std::expected<std::optional<QString>, DesktopError> SimulatedElementTree::selectedText(
    AccessibilityElementId element) const {
    std::lock_guard lock(m_mutex);
    const auto node = m_nodes.find(element);
    if (node == m_nodes.end()) return std::unexpected(DesktopError::noSuchElement);
    if (node->second.element.secure) return std::unexpected(DesktopError::elementRefused);
    const auto selection = m_selections.find(element);
    if (selection == m_selections.end()) return std::optional<QString>();
    return std::optional(selection->second);
}

std::expected<std::optional<AccessibilityTextRange>, DesktopError> SimulatedElementTree::selectedRange(
    AccessibilityElementId element) const {
    std::lock_guard lock(m_mutex);
    const auto node = m_nodes.find(element);
    if (node == m_nodes.end()) return std::unexpected(DesktopError::noSuchElement);
    if (node->second.element.secure) return std::unexpected(DesktopError::elementRefused);
    if (const auto range = m_selectedRanges.find(element); range != m_selectedRanges.end())
        return std::optional(range->second);
    if (!node->second.element.caret) return std::optional<AccessibilityTextRange>();
    return std::optional(AccessibilityTextRange{*node->second.element.caret, 0});
}

std::expected<SimulatedElementTree::Script, DesktopError> SimulatedElementTree::press(AccessibilityElementId element) {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    if (it == m_nodes.end()) return std::unexpected(DesktopError::noSuchElement);
    if (!it->second.element.enabled || !it->second.element.pressable)
        return std::unexpected(DesktopError::elementRefused);
    it->second.presses += 1;
    if (const auto reply = m_pressReplies.find(element); reply != m_pressReplies.end())
        return std::unexpected(reply->second);
    return it->second.onPress;
}

std::expected<void, DesktopError> SimulatedElementTree::setValue(AccessibilityElementId element, const QString& value) {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    if (it == m_nodes.end()) return std::unexpected(DesktopError::noSuchElement);
    if (!it->second.element.valueSettable || !it->second.element.enabled)
        return std::unexpected(DesktopError::elementRefused);
    it->second.element.value = value;
    it->second.element.caret = int(value.size());
    return {};
}

std::expected<void, DesktopError> SimulatedElementTree::insertText(AccessibilityElementId element,
                                                                   const QString& text) {
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(element);
    if (it == m_nodes.end()) return std::unexpected(DesktopError::noSuchElement);
    AccessibilityElement& editor = it->second.element;
    if (!editor.editable || !editor.enabled || editor.secure) return std::unexpected(DesktopError::elementRefused);
    QString value = editor.value.value_or(QString());
    const int caret = std::clamp(editor.caret.value_or(int(value.size())), 0, int(value.size()));
    value.insert(caret, text);
    editor.value = value;
    editor.caret = caret + int(text.size());
    return {};
}

SimulatedElementTree::Script SimulatedElementTree::pressReturn() {
    std::lock_guard lock(m_mutex);
    if (m_focused == 0) return {};
    Node& node = m_nodes.at(m_focused);
    if (node.onReturn) return node.onReturn;
    // Return in a multi-line editor starts a new line; elsewhere the app decides.
    if (node.element.multiline && node.element.editable) {
        node.element.value = node.element.value.value_or(QString()) + u'\n';
        node.element.caret = int(node.element.value->size());
    }
    return {};
}

void SimulatedElementTree::type(const QString& text, quint64 frontWindow) {
    std::lock_guard lock(m_mutex);
    if (m_focused == 0) return;
    Node& node = m_nodes.at(m_focused);
    if (node.window != frontWindow || !node.element.enabled || !node.element.editable) return;
    // A line break stays only in a multi-line editor; elsewhere the field drops it.
    QString typed = text;
    if (!node.element.multiline) typed.remove(u'\n');
    QString value = node.element.value.value_or(QString());
    const int caret = std::clamp(node.element.caret.value_or(int(value.size())), 0, int(value.size()));
    value.insert(caret, typed);
    node.element.value = value;
    node.element.caret = caret + int(typed.size());
}

void SimulatedElementTree::focusEditorAt(quint64 window, QPoint point) {
    std::lock_guard lock(m_mutex);
    AccessibilityElementId editor = 0;
    for (const auto& [id, node] : m_nodes) {
        if (node.window == window && node.element.editable && node.element.frame && node.element.frame->contains(point))
            editor = id;
    }
    if (editor != 0) focusNode(editor);
}

void SimulatedElementTree::paint(QPainter& painter, quint64 window) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, node] : m_nodes) {
        if (node.window != window || !node.element.frame || node.element.hidden) continue;
        painter.fillRect(*node.element.frame, isTextRole(node.element.role) ? Qt::white : QColor(120, 120, 120));
    }
}

}  // namespace qm
