#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "Platform/AccessibilityClient.h"

namespace qm {

// One reading of Spotify's window: its elements in document order, with the parent and the
// children of each, so that a walk, a search and a climb from a link need no further calls.
// A reading cut short by its element limit knows where: the subtrees that hold its last
// element may have lost children, and a walk of one of them is not complete. Any thread.
class SpotifyTree {
public:
    using Node = qsizetype;
    // A walk's visitor: the node and its depth below the walk's root.
    using Visitor = std::function<void(Node node, qint64 depth)>;

    SpotifyTree() = default;
    // `truncated`: the reading stopped at its limit, so its last element may have had more.
    SpotifyTree(AccessibilityElement root, bool truncated);

    bool empty() const { return m_nodes.empty(); }
    qsizetype size() const { return qsizetype(m_nodes.size()); }
    static constexpr Node root = 0;
    const AccessibilityElement& element(Node node) const { return *m_nodes[size_t(node)].element; }
    // -1 at the root.
    Node parent(Node node) const { return m_nodes[size_t(node)].parent; }
    std::optional<Node> nodeOf(AccessibilityElementId id) const;

    // Depth first in document order from `from`, at most `maximum` elements; false when the
    // limit or `shouldStop` ended it, or when a subtree it reached was read incompletely.
    bool walk(Node from, qint64 maximum, const std::function<bool()>& shouldStop, const Visitor& visit) const;
    // The first element in walking order for which the predicate holds.
    std::optional<Node> find(Node from, qint64 maximum,
                             const std::function<bool(const AccessibilityElement&)>& predicate) const;

private:
    struct Entry {
        const AccessibilityElement* element = nullptr;
        Node parent = -1;
        std::vector<Node> children;
    };
    void index(const AccessibilityElement& element, Node parent);
    bool holdsCut(Node node) const;

    std::shared_ptr<const AccessibilityElement> m_root;
    std::vector<Entry> m_nodes;
    bool m_truncated = false;
};

}  // namespace qm
