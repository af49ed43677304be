#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace qm {

class AgentChatJsonTree;
class AgentChatJsonObject;
class AgentChatJsonLines;

// One value of an `AgentChatJsonTree`, read as `QJsonValue` reads: a member that is not
// there is undefined. A view: it lives no longer than its tree.
class AgentChatJsonValue {
public:
    AgentChatJsonValue() = default;

    bool isUndefined() const;
    bool isNull() const;
    bool isBool() const;
    bool isDouble() const;
    bool isString() const;
    bool isArray() const;
    bool isObject() const;

    bool toBool() const;
    // A whole number that fits 64 bits, as Qt's reader keeps it; none for anything else.
    std::optional<std::int64_t> toInteger() const;
    // A string whose text is `text` (ASCII), compared in place.
    bool equals(QLatin1StringView text) const;
    // The text of a string; empty for anything else.
    QString toString() const;
    // The value as Qt's own reader of the same text gives it: a whole number of 64 bits as
    // an integer, arrays and objects whole.
    QJsonValue toJsonValue() const;
    // The object; an empty one for anything else.
    AgentChatJsonObject toObject() const;
    // The elements of an array in order; none for anything else.
    QList<AgentChatJsonValue> elements() const;

private:
    friend class AgentChatJsonTree;
    friend class AgentChatJsonObject;
    AgentChatJsonValue(const AgentChatJsonTree* tree, std::uint32_t node) : m_tree(tree), m_node(node) {}

    const AgentChatJsonTree* m_tree = nullptr;
    std::uint32_t m_node = 0;
};

// An object of an `AgentChatJsonTree`. A member named twice reads as its last value, as
// Qt's reader keeps it. A view: it lives no longer than its tree.
class AgentChatJsonObject {
public:
    AgentChatJsonObject() = default;

    // `key` in ASCII, as the parsers name their keys.
    AgentChatJsonValue value(QLatin1StringView key) const;
    bool isEmpty() const;
    // The value under the first key in the order of the keys, as a `QJsonObject` iterates.
    AgentChatJsonValue firstValue() const;
    QJsonObject toJsonObject() const;

private:
    friend class AgentChatJsonTree;
    friend class AgentChatJsonValue;
    AgentChatJsonObject(const AgentChatJsonTree* tree, std::uint32_t node) : m_tree(tree), m_node(node) {}

    const AgentChatJsonTree* m_tree = nullptr;
    std::uint32_t m_node = 0;
};

// One line of an agent's output read as a JSON object by simdjson's On-Demand parser, every
// value visited once and kept in a flat tree, so that the stream parsers read only the
// members they need without Qt's JSON reader. A plain value; any thread, one tree a thread
// at a time.
class AgentChatJsonTree {
public:
    // None for a line that is not one JSON object (whitespace around it allowed), nested
    // deeper than `maximumDepth`, or that Qt's reader takes where simdjson does not (a
    // control character unescaped in a string, a lone surrogate escape, an integer beyond
    // 64 bits): the caller reads such a line with `AgentChatProtocolSupport::jsonObject`,
    // so that every line reads as it always did. Bytes that are not valid UTF-8 are none too:
    // the caller's reader takes them decoded, invalid sequences as U+FFFD.
    static std::optional<AgentChatJsonTree> read(QByteArrayView utf8);
    // The same of a decoded line, encoded once into the tree's own store.
    static std::optional<AgentChatJsonTree> read(QStringView line);

    // Below simdjson's own bound of 1,024, which it must never reach.
    static constexpr std::size_t maximumDepth = 1000;

    AgentChatJsonObject root() const { return AgentChatJsonObject(this, 0); }

    AgentChatJsonTree(AgentChatJsonTree&&) noexcept = default;
    AgentChatJsonTree& operator=(AgentChatJsonTree&&) noexcept = default;
    ~AgentChatJsonTree();

private:
    friend class AgentChatJsonValue;
    friend class AgentChatJsonObject;
    friend class AgentChatJsonLines;
    struct Builder;
    struct Spare;

    enum class Kind : std::uint8_t { null, boolean, integer, real, string, array, object };
    struct Node {
        Kind kind = Kind::null;
        bool flag = false;
        // The next element of the same array; 0 ends the list.
        std::uint32_t next = 0;
        // An object's member: its key in the text store.
        std::uint32_t keyAt = 0;
        std::uint32_t keySize = 0;
        // A string: its bytes in the text store. An array: its first element, 0 for none.
        // An object: its first member in the key table.
        std::uint32_t at = 0;
        std::uint32_t size = 0;
        union {
            std::int64_t integer = 0;
            double real;
            // An object: where its text begins in the line.
            std::uint32_t textAt;
        };
    };
    // An object's member in the key table, which holds each object's members side by side
    // and in order, so that a lookup scans them in a row: the key's first eight bytes (zeros
    // past its end), which settle most keys without reading the store, its size and its node.
    struct Key {
        std::uint64_t head = 0;
        std::uint32_t size = 0;
        std::uint32_t node = 0;
    };

    AgentChatJsonTree() = default;
    // An empty tree holding the storage this thread's last tree let go.
    static std::optional<AgentChatJsonTree> withSpareStorage();
    void takeSpareStorage();
    // Reads the line at the start of the tree's text store; false leaves the tree unusable.
    static bool parse(AgentChatJsonTree& tree);
    // The tree of `line` as `read` gives it, built in `into`.
    static void readInto(std::optional<AgentChatJsonTree>& into, QByteArrayView line);

    // An object's members in order.
    std::span<const Key> members(std::uint32_t object) const {
        return {m_keys.data() + m_nodes[object].at, m_nodes[object].size};
    }
    QString text(std::uint32_t at, std::uint32_t size) const;
    QJsonValue jsonText(std::uint32_t at, std::uint32_t size) const;
    QJsonValue jsonValue(std::uint32_t node) const;

    std::vector<Node> m_nodes;
    std::vector<Key> m_keys;
    // The line, UTF-8, then the unescaped text of each key and string that had escapes;
    // the others lie in the line itself. A vector rather than a string: handed from tree to
    // tree on each line, and a string's swap costs a copy of its inline buffer.
    std::vector<char> m_text;
    std::size_t m_line = 0;
};

// The lines of one read of an agent's output, each read as `AgentChatJsonTree::read` reads
// it alone, with simdjson's first stage run once over all of them rather than once a line:
// on these short lines its setup cost as much as its reading. A line the batch cannot vouch
// for (not one JSON object, or bytes that are not UTF-8 anywhere in the read) and every
// line after it are read alone, so that a bad line costs its neighbours nothing but speed.
// One reader at a time a thread shares a parser; one read while another is open (a nested
// event loop) gets its own.
class AgentChatJsonLines {
public:
    // What follows the lines in the buffer, no line's: an empty object, at which simdjson's
    // search for the read's last whole document stops at once (it searched the whole of the
    // last line), then spaces for simdjson to read past the end.
    static QByteArrayView ending();

    // `lines`: lines each ended by a line feed (empty ones are passed over), then `ending()`;
    // it must outlive the reader.
    explicit AgentChatJsonLines(QByteArrayView lines);
    ~AgentChatJsonLines();
    AgentChatJsonLines(const AgentChatJsonLines&) = delete;
    AgentChatJsonLines& operator=(const AgentChatJsonLines&) = delete;

    // To the next line that is not empty; false past the last.
    bool next();
    // The current line's bytes, without its line feed.
    QByteArrayView line() const { return m_line; }
    // The current line's tree; null where `AgentChatJsonTree::read` gives none.
    const AgentChatJsonTree* tree() const { return m_tree ? &*m_tree : nullptr; }

private:
    struct Stream;

    // The current line's tree from the batch's stream; false if the stream cannot vouch for it.
    bool readFromStream();

    const char* m_lines = nullptr;
    qsizetype m_size = 0;
    qsizetype m_at = 0;
    QByteArrayView m_line;
    std::optional<AgentChatJsonTree> m_tree;
    // This thread's shared stream, or one of its own while another read is open.
    Stream* m_stream = nullptr;
    std::unique_ptr<Stream> m_ownStream;
};

// The readers of a value's kind, inline: the parsers ask them of nearly every member they read.

inline bool AgentChatJsonValue::isUndefined() const { return !m_tree; }
inline bool AgentChatJsonValue::isNull() const {
    return m_tree && m_tree->m_nodes[m_node].kind == AgentChatJsonTree::Kind::null;
}
inline bool AgentChatJsonValue::isBool() const {
    return m_tree && m_tree->m_nodes[m_node].kind == AgentChatJsonTree::Kind::boolean;
}
inline bool AgentChatJsonValue::isDouble() const {
    return m_tree && (m_tree->m_nodes[m_node].kind == AgentChatJsonTree::Kind::integer ||
                      m_tree->m_nodes[m_node].kind == AgentChatJsonTree::Kind::real);
}
inline bool AgentChatJsonValue::isString() const {
    return m_tree && m_tree->m_nodes[m_node].kind == AgentChatJsonTree::Kind::string;
}
inline bool AgentChatJsonValue::isArray() const {
    return m_tree && m_tree->m_nodes[m_node].kind == AgentChatJsonTree::Kind::array;
}
inline bool AgentChatJsonValue::isObject() const {
    return m_tree && m_tree->m_nodes[m_node].kind == AgentChatJsonTree::Kind::object;
}
inline bool AgentChatJsonValue::toBool() const { return isBool() && m_tree->m_nodes[m_node].flag; }

inline std::optional<std::int64_t> AgentChatJsonValue::toInteger() const {
    if (!m_tree || m_tree->m_nodes[m_node].kind != AgentChatJsonTree::Kind::integer) return std::nullopt;
    return m_tree->m_nodes[m_node].integer;
}

inline bool AgentChatJsonValue::equals(QLatin1StringView text) const {
    if (!isString()) return false;
    const auto& node = m_tree->m_nodes[m_node];
    return node.size == std::size_t(text.size()) &&
           std::memcmp(m_tree->m_text.data() + node.at, text.data(), std::size_t(text.size())) == 0;
}

inline AgentChatJsonObject AgentChatJsonValue::toObject() const {
    return isObject() ? AgentChatJsonObject(m_tree, m_node) : AgentChatJsonObject();
}

inline bool AgentChatJsonObject::isEmpty() const { return !m_tree || m_tree->m_nodes[m_node].size == 0; }

}  // namespace qm
