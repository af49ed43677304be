#pragma once

#include <utility>

#include <QMultiHash>
#include <QString>

namespace qm {

// Ids to the places in a transcript that hold them, cheap to copy because the chat session
// copies its transcript on every flush. Most entries sit in a table that a copy shares and
// never writes in place; the newest sit in a small table of the copy's own, folded into a
// fresh shared one once it holds `foldAt` entries. A copy's first write copies the small
// table alone, and folding costs each entry a share of one copy of the whole.
template <class Value>
class AgentChatIdIndex {
public:
    static constexpr qsizetype foldAt = 4096;

    void insert(const QString& id, Value value) {
        m_newer.insert(id, std::move(value));
        if (m_newer.size() < foldAt) return;
        m_older.unite(m_newer);
        m_newer.clear();
    }

    void clear() {
        m_older.clear();
        m_newer.clear();
    }

    // Calls `visit` with every value under `id`, in no particular order.
    template <class Visit>
    void forEach(const QString& id, Visit visit) const {
        for (auto [it, end] = m_newer.equal_range(id); it != end; ++it) visit(*it);
        for (auto [it, end] = m_older.equal_range(id); it != end; ++it) visit(*it);
    }

private:
    QMultiHash<QString, Value> m_older;
    QMultiHash<QString, Value> m_newer;
};

}  // namespace qm
