#include "Orchestrator/Media/SpotifyTree.h"

#include <utility>

namespace qm {

SpotifyTree::SpotifyTree(AccessibilityElement root, bool truncated)
    : m_root(std::make_shared<const AccessibilityElement>(std::move(root))), m_truncated(truncated) {
    // Iterative: a deep tree must not exhaust the stack.
    std::vector<std::pair<const AccessibilityElement*, Node>> stack{{m_root.get(), -1}};
    while (!stack.empty()) {
        const auto [element, parent] = stack.back();
        stack.pop_back();
        const Node node = size();
        m_nodes.push_back({element, parent, {}});
        if (parent >= 0) m_nodes[size_t(parent)].children.push_back(node);
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
            stack.emplace_back(&*child, node);
    }
}

std::optional<SpotifyTree::Node> SpotifyTree::nodeOf(AccessibilityElementId id) const {
    for (Node node = 0; node < size(); ++node)
        if (element(node).id == id) return node;
    return std::nullopt;
}

bool SpotifyTree::holdsCut(Node node) const {
    if (!m_truncated || empty()) return false;
    // The reading stopped after its last element: that one and its ancestors may lack children.
    for (Node at = size() - 1; at >= 0; at = parent(at))
        if (at == node) return true;
    return false;
}

bool SpotifyTree::walk(Node from, qint64 maximum, const std::function<bool()>& shouldStop, const Visitor& visit) const {
    if (from < 0 || from >= size()) return false;
    const qint64 limit = std::max<qint64>(maximum, 0);
    std::vector<std::pair<Node, qint64>> stack{{from, 0}};
    bool complete = true;
    qint64 visited = 0;
    while (true) {
        if (shouldStop && shouldStop()) return false;
        if (visited == limit) return false;
        const auto [node, depth] = stack.back();
        stack.pop_back();
        visit(node, depth);
        const auto& children = m_nodes[size_t(node)].children;
        for (auto child = children.rbegin(); child != children.rend(); ++child) stack.emplace_back(*child, depth + 1);
        if (holdsCut(node)) complete = false;
        ++visited;
        if (stack.empty()) return complete;
    }
}

std::optional<SpotifyTree::Node> SpotifyTree::find(
    Node from, qint64 maximum, const std::function<bool(const AccessibilityElement&)>& predicate) const {
    std::optional<Node> found;
    (void)walk(from, maximum, {}, [&](Node node, qint64) {  // completeness is not asked for here
        if (!found && predicate(element(node))) found = node;
    });
    return found;
}

}  // namespace qm
