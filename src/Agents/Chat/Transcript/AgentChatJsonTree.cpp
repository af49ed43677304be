#include "Agents/Chat/Transcript/AgentChatJsonTree.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringEncoder>

#include <simdjson.h>

namespace qm {

namespace {

namespace od = simdjson::ondemand;

// 2^63: the doubles at or beyond it do not fit a signed 64-bit integer.
constexpr double kIntegerBound = 9223372036854775808.0;
// A parser keeps the capacity of the longest line it read; past this it starts afresh, so
// that one huge line does not hold its memory for the rest of the stream.
constexpr std::size_t kKeptCapacity = std::size_t(4) << 20;
// The longest text handed out again from a thread's recent ones.
constexpr std::size_t kRecentTextSize = 40;
// The least batch a read's lines are read in: the parser keeps one capacity across reads
// of a pipe's size and a line's rest, as it reallocates whenever the batch size changes.
constexpr std::size_t kLeastBatch = std::size_t(128) << 10;
// The object that ends a read's lines for simdjson.
constexpr std::string_view kEndingObject = "{}";

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A key's first eight bytes, zeros past its end, read in at most two loads that may
// overlap: a short copy into the word stalled the load that followed it, and a byte loop
// cost more than the comparison it saves.
std::uint64_t keyHead(const char* key, std::size_t size) {
    if (size >= 8) {
        std::uint64_t head = 0;
        std::memcpy(&head, key, sizeof head);
        return head;
    }
    if (size >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, key, sizeof low);
        std::memcpy(&high, key + size - sizeof high, sizeof high);
        return std::uint64_t(low) | (std::uint64_t(high) << (8 * (size - sizeof high)));
    }
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < size; ++i) head |= std::uint64_t(static_cast<unsigned char>(key[i])) << (8 * i);
    return head;
}

// Whether `size` bytes agree, for the short runs of keys and recent texts: in words, the
// last one overlapping the one before, rather than through a call to memcmp.
bool sameBytes(const char* a, const char* b, std::size_t size) {
    if (size > 32) return std::memcmp(a, b, size) == 0;
    if (size < 8) return size == 0 || keyHead(a, size) == keyHead(b, size);
    std::uint64_t differ = 0;
    for (std::size_t at = 0;; at += 8) {
        const std::size_t from = std::min(at, size - 8);
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + from, sizeof x);
        std::memcpy(&y, b + from, sizeof y);
        differ |= x ^ y;
        if (from + 8 == size) return differ == 0;
    }
}

}  // namespace

// The storage of the last tree this thread let go, taken by its next one: a stream reads
// one line's tree at a time, so each line reuses the last one's memory.
struct AgentChatJsonTree::Spare {
    std::vector<Node> nodes;
    std::vector<Key> keys;
    std::vector<char> text;
    // The builder's pending keys, kept between lines.
    std::vector<Key> pending;

    static Spare& ofThisThread() {
        thread_local Spare spare;
        return spare;
    }
};

struct AgentChatJsonTree::Builder {
    AgentChatJsonTree& tree;
    // The keys of the objects being read, innermost last.
    std::vector<Key>& pending;
    // Where simdjson reads the line: the start of the store, or the line in a read's batch.
    // The store begins with the same bytes, so that a piece's offset from here is its place there.
    const char* source = nullptr;
    // The line's next backslash at or after the last piece asked about (the line's size for
    // none): pieces are asked about in the line's order, so the line is searched once.
    std::size_t backslash = 0;

    // Reads the object at a document's root into `tree`, whose store begins with the line
    // simdjson reads at `source`; false for any other root or an error.
    static bool root(AgentChatJsonTree& tree, simdjson::simdjson_result<od::value> document, const char* source) {
        std::vector<Key>& pending = Spare::ofThisThread().pending;
        pending.clear();
        Builder builder{.tree = tree, .pending = pending, .source = source};
        const void* found = std::memchr(source, '\\', tree.m_line);
        builder.backslash = found ? std::size_t(static_cast<const char*>(found) - source) : tree.m_line;
        const bool read = [&] {
            od::value value;
            if (std::move(document).get(value)) return false;
            od::json_type type;
            if (value.type().get(type) || type != od::json_type::object) return false;
            builder.add(Kind::object);
            return !builder.build(value, 0, 1);
        }();
        if (pending.capacity() * sizeof(Key) > kKeptCapacity) std::vector<Key>().swap(pending);
        return read;
    }

    std::uint32_t add(Kind kind) {
        tree.m_nodes.push_back(Node{});
        tree.m_nodes.back().kind = kind;
        return std::uint32_t(tree.m_nodes.size() - 1);
    }

    // Text that had escapes, unescaped, after the line. The store was sized so that this
    // never moves it: simdjson is still reading the line at its start.
    simdjson::error_code store(std::string_view text, std::uint32_t& at) {
        if (tree.m_text.size() + text.size() > tree.m_text.capacity()) return simdjson::CAPACITY;
        at = std::uint32_t(tree.m_text.size());
        tree.m_text.insert(tree.m_text.end(), text.begin(), text.end());
        return simdjson::SUCCESS;
    }

    // Whether `text` lies in the line: a document of a read's lines may run on into the next.
    bool inLine(std::string_view text) const {
        return text.data() >= source && std::size_t(text.data() - source) + text.size() <= tree.m_line;
    }

    // Where `text`, a piece of the line itself, lies in the store.
    std::uint32_t offsetOf(std::string_view text) const { return std::uint32_t(text.data() - source); }

    // Reads `value` into `node`, every value under it visited once.
    simdjson::error_code build(od::value& value, std::uint32_t node, std::size_t depth) {
        if (depth >= maximumDepth) return simdjson::DEPTH_ERROR;
        od::json_type type;
        if (auto error = value.type().get(type)) return error;
        switch (type) {
        case od::json_type::object: {
            tree.m_nodes[node].kind = Kind::object;
            const char* open = value.raw_json_token().data();
            od::object object;
            if (auto error = value.get_object().get(object)) return error;
            // This object's keys gather at the end of the pending ones, above those of the
            // objects it lies in; a nested object's are taken off before the next member.
            const std::size_t first = pending.size();
            for (auto member : object) {
                // Used in place rather than copied out: the copy was a tenth of the reading.
                if (auto error = member.error()) return error;
                od::field& field = member.value_unsafe();
                const std::uint32_t child = add(Kind::null);
                Node& added = tree.m_nodes[child];
                if (auto error = readKey(field, added)) return error;
                pending.push_back(Key{.head = keyHead(tree.m_text.data() + added.keyAt, added.keySize),
                                      .size = added.keySize,
                                      .node = child});
                if (auto error = build(field.value(), child, depth + 1)) return error;
            }
            Node& built = tree.m_nodes[node];
            built.at = std::uint32_t(tree.m_keys.size());
            built.size = std::uint32_t(pending.size() - first);
            tree.m_keys.insert(tree.m_keys.end(), pending.begin() + std::ptrdiff_t(first), pending.end());
            pending.resize(first);
            // Where its text begins, for a reading with Qt's reader.
            built.textAt = std::uint32_t(open - source);
            return simdjson::SUCCESS;
        }
        case od::json_type::array: {
            tree.m_nodes[node].kind = Kind::array;
            od::array array;
            if (auto error = value.get_array().get(array)) return error;
            std::uint32_t previous = 0;
            for (auto element : array) {
                if (auto error = element.error()) return error;
                od::value& item = element.value_unsafe();
                const std::uint32_t child = add(Kind::null);
                link(node, previous, child);
                previous = child;
                if (auto error = build(item, child, depth + 1)) return error;
            }
            return simdjson::SUCCESS;
        }
        case od::json_type::string: {
            Node& string = tree.m_nodes[node];
            string.kind = Kind::string;
            // Most strings have no escape: their text is the line's own, between the quotes.
            std::string_view token = value.raw_json_token();
            while (!token.empty() && isJsonSpace(token.back())) token.remove_suffix(1);
            if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
                const std::string_view inside = token.substr(1, token.size() - 2);
                if (!inLine(inside)) return simdjson::TAPE_ERROR;
                if (!holdsBackslash(inside)) {
                    string.at = offsetOf(inside);
                    string.size = std::uint32_t(inside.size());
                    return simdjson::SUCCESS;
                }
            }
            std::string_view text;
            if (auto error = value.get_string().get(text)) return error;
            string.size = std::uint32_t(text.size());
            return store(text, string.at);
        }
        case od::json_type::number: return number(value, tree.m_nodes[node]);
        case od::json_type::boolean: {
            bool flag = false;
            if (auto error = value.get_bool().get(flag)) return error;
            tree.m_nodes[node].kind = Kind::boolean;
            tree.m_nodes[node].flag = flag;
            return simdjson::SUCCESS;
        }
        case od::json_type::null: {
            bool null = false;
            if (auto error = value.is_null().get(null)) return error;
            return null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
        }
        }
        return simdjson::INCORRECT_TYPE;
    }

    bool holdsBackslash(std::string_view text) {
        const auto start = std::size_t(text.data() - source);
        if (start > backslash) {
            const void* found = std::memchr(text.data(), '\\', tree.m_line - start);
            backslash = found ? std::size_t(static_cast<const char*>(found) - source) : tree.m_line;
        }
        return backslash < start + text.size();
    }

    // An optional minus and 1 to 18 digits, without a leading zero unless it is the only
    // one: it always fits 64 bits.
    static std::optional<std::int64_t> shortWholeNumber(std::string_view token) {
        const bool negative = !token.empty() && token.front() == '-';
        if (negative) token.remove_prefix(1);
        if (token.empty() || token.size() > 18 || (token.front() == '0' && token.size() > 1)) return std::nullopt;
        std::int64_t whole = 0;
        for (const char c : token) {
            if (c < '0' || c > '9') return std::nullopt;
            whole = whole * 10 + (c - '0');
        }
        return negative ? -whole : whole;
    }

    // A key without escapes is the line's own text up to its closing quote, the last quote
    // before its value (only a colon and white space lie between).
    simdjson::error_code readKey(od::field& field, Node& member) {
        const char* start = reinterpret_cast<const char*>(field.key().raw());
        const char* end = field.value().raw_json_token().data();
        while (end > start && end[-1] != '"') --end;
        if (end > start) {
            const std::string_view key(start, std::size_t(end - 1 - start));
            if (!inLine(key)) return simdjson::TAPE_ERROR;
            if (!holdsBackslash(key)) {
                member.keyAt = offsetOf(key);
                member.keySize = std::uint32_t(key.size());
                return simdjson::SUCCESS;
            }
        }
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return error;
        member.keySize = std::uint32_t(key.size());
        return store(key, member.keyAt);
    }

    // An array's element after the one before.
    void link(std::uint32_t parent, std::uint32_t previous, std::uint32_t child) {
        if (previous == 0)
            tree.m_nodes[parent].at = child;
        else
            tree.m_nodes[previous].next = child;
        ++tree.m_nodes[parent].size;
    }

    // As Qt keeps numbers: a whole one that fits 64 bits as an integer, any other as a double.
    static simdjson::error_code number(od::value& value, Node& node) {
        // Most are counts and times of a few digits: those are read here, the rest by simdjson.
        std::string_view token = value.raw_json_token();
        while (!token.empty() && isJsonSpace(token.back())) token.remove_suffix(1);
        if (const auto whole = shortWholeNumber(token)) {
            node.kind = Kind::integer;
            node.integer = *whole;
            return simdjson::SUCCESS;
        }
        od::number number;
        if (auto error = value.get_number().get(number)) return error;
        switch (number.get_number_type()) {
        case od::number_type::signed_integer:
            node.kind = Kind::integer;
            node.integer = number.get_int64();
            return simdjson::SUCCESS;
        case od::number_type::unsigned_integer:
            node.kind = Kind::real;
            node.real = double(number.get_uint64());
            return simdjson::SUCCESS;
        case od::number_type::floating_point_number: {
            const double real = number.get_double();
            if (!std::isfinite(real)) return simdjson::NUMBER_ERROR;
            if (std::trunc(real) == real && real >= -kIntegerBound && real < kIntegerBound) {
                node.kind = Kind::integer;
                node.integer = static_cast<std::int64_t>(real);
            } else {
                node.kind = Kind::real;
                node.real = real;
            }
            return simdjson::SUCCESS;
        }
        }
        return simdjson::NUMBER_ERROR;
    }
};

AgentChatJsonTree::~AgentChatJsonTree() {
    // A tree moved from holds nothing to give back.
    if (m_nodes.capacity() == 0 && m_keys.capacity() == 0 && m_text.capacity() == 0) return;
    Spare& spare = Spare::ofThisThread();
    if (m_nodes.capacity() > spare.nodes.capacity() && m_nodes.capacity() * sizeof(Node) <= kKeptCapacity) {
        m_nodes.clear();
        spare.nodes.swap(m_nodes);
    }
    if (m_keys.capacity() > spare.keys.capacity() && m_keys.capacity() * sizeof(Key) <= kKeptCapacity) {
        m_keys.clear();
        spare.keys.swap(m_keys);
    }
    if (m_text.capacity() > spare.text.capacity() && m_text.capacity() <= kKeptCapacity) {
        m_text.clear();
        spare.text.swap(m_text);
    }
}

void AgentChatJsonTree::takeSpareStorage() {
    Spare& spare = Spare::ofThisThread();
    m_nodes.swap(spare.nodes);
    m_keys.swap(spare.keys);
    m_text.swap(spare.text);
}

// Built in the optional the reader returns, so that a line's tree is never moved.
std::optional<AgentChatJsonTree> AgentChatJsonTree::withSpareStorage() {
    std::optional<AgentChatJsonTree> tree{AgentChatJsonTree()};
    tree->takeSpareStorage();
    return tree;
}

void AgentChatJsonTree::readInto(std::optional<AgentChatJsonTree>& into, QByteArrayView utf8) {
    AgentChatJsonTree& tree = into.emplace(AgentChatJsonTree());
    tree.takeSpareStorage();
    tree.m_text.reserve(2 * std::size_t(utf8.size()) + simdjson::SIMDJSON_PADDING);
    tree.m_text.assign(utf8.data(), utf8.data() + utf8.size());
    if (!parse(tree)) into.reset();
}

std::optional<AgentChatJsonTree> AgentChatJsonTree::read(QByteArrayView utf8) {
    std::optional<AgentChatJsonTree> tree;
    readInto(tree, utf8);
    return tree;
}

std::optional<AgentChatJsonTree> AgentChatJsonTree::read(QStringView line) {
    // Encoded straight into the store. A lone surrogate, which Qt's encoder writes as "?",
    // is left to the caller's reading with Qt's reader, so that the line reads as it does there.
    std::optional<AgentChatJsonTree> tree = withSpareStorage();
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const auto most = std::size_t(encoder.requiredSpace(line.size()));
    // Room for the longest encoding; for ASCII, room enough for the reading too.
    tree->m_text.reserve(most + simdjson::SIMDJSON_PADDING);
    tree->m_text.resize(most);
    tree->m_text.resize(std::size_t(encoder.appendToBuffer(tree->m_text.data(), line) - tree->m_text.data()));
    if (encoder.hasError() || !parse(*tree)) tree.reset();
    return tree;
}

bool AgentChatJsonTree::parse(AgentChatJsonTree& tree) {
    const std::size_t line = tree.m_text.size();
    thread_local std::unique_ptr<od::parser> parser;
    if (!parser) parser = std::make_unique<od::parser>();

    tree.m_nodes.reserve(std::max<std::size_t>(16, line / 24));
    // The store begins with the line and the padding simdjson reads past its end; strings
    // and keys with escapes follow, unescaped, and are never longer than the line.
    tree.m_line = line;
    tree.m_text.reserve(2 * line + simdjson::SIMDJSON_PADDING);
    tree.m_text.insert(tree.m_text.end(), simdjson::SIMDJSON_PADDING, ' ');
    const bool read = [&] {
        od::document document;
        if (parser->iterate(simdjson::padded_string_view(tree.m_text.data(), line, tree.m_text.size())).get(document))
            return false;
        if (!Builder::root(tree, document.get_value(), tree.m_text.data())) return false;
        // Anything after the object makes the line no JSON, as Qt's reader has it.
        return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
    }();
    if (parser->capacity() > kKeptCapacity) parser.reset();
    return read;
}

// --- A read's lines -------------------------------------------------------------------

struct AgentChatJsonLines::Stream {
    std::unique_ptr<od::parser> parser;
    od::document_stream documents;
    od::document_stream::iterator at;
    // The stream still vouches for the next line.
    bool open = false;

    // The stream a thread's readers share, one at a time, so that a read allocates nothing.
    struct Shared;
};

struct AgentChatJsonLines::Stream::Shared {
    Stream stream;
    bool busy = false;

    static Shared& ofThisThread() {
        thread_local Shared shared;
        return shared;
    }
};

QByteArrayView AgentChatJsonLines::ending() {
    static constexpr auto ending = [] {
        std::array<char, kEndingObject.size() + simdjson::SIMDJSON_PADDING> bytes{};
        bytes.fill(' ');
        std::copy(kEndingObject.begin(), kEndingObject.end(), bytes.begin());
        return bytes;
    }();
    return QByteArrayView(ending.data(), qsizetype(ending.size()));
}

AgentChatJsonLines::AgentChatJsonLines(QByteArrayView lines)
    : m_lines(lines.data()), m_size(lines.size() - ending().size()) {
    assert(lines.endsWith(ending()));
    if (m_size <= 0) return;
    Stream::Shared& shared = Stream::Shared::ofThisThread();
    if (shared.busy) {
        m_ownStream = std::make_unique<Stream>();
        m_stream = m_ownStream.get();
    } else {
        shared.busy = true;
        m_stream = &shared.stream;
    }
    Stream& stream = *m_stream;
    if (!stream.parser) stream.parser = std::make_unique<od::parser>();
#ifdef SIMDJSON_THREADS_ENABLED
    // One batch for the whole read: no second one to read ahead on another thread.
    stream.parser->threaded = false;
#endif
    // The read in one batch, as a line may be as long as the read.
    const std::size_t size = std::size_t(m_size) + kEndingObject.size();
    const std::size_t batch = std::max({size, kLeastBatch, stream.parser->capacity()});
    stream.open = !stream.parser->iterate_many(m_lines, size, batch).get(stream.documents);
    if (stream.open) stream.at = stream.documents.begin();
}

AgentChatJsonLines::~AgentChatJsonLines() {
    m_tree.reset();
    if (!m_stream || m_ownStream) return;
    Stream::Shared& shared = Stream::Shared::ofThisThread();
    shared.busy = false;
    shared.stream.open = false;
    // As for single lines: one huge read does not hold its memory for the rest of the stream.
    if (shared.stream.parser->capacity() > kKeptCapacity) {
        shared.stream.documents = od::document_stream();
        shared.stream.parser.reset();
    }
}

bool AgentChatJsonLines::next() {
    m_tree.reset();
    while (m_at < m_size) {
        const char* start = m_lines + m_at;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', std::size_t(m_size - m_at)));
        const qsizetype end = feed ? qsizetype(feed - m_lines) : m_size;
        m_line = QByteArrayView(start, end - m_at);
        m_at = end + 1;
        if (m_line.isEmpty()) continue;
        if (!readFromStream()) AgentChatJsonTree::readInto(m_tree, m_line);
        return true;
    }
    m_line = {};
    return false;
}

bool AgentChatJsonLines::readFromStream() {
    if (!m_stream || !m_stream->open) return false;
    Stream& stream = *m_stream;
    const qsizetype lineAt = m_line.data() - m_lines;
    const qsizetype lineEnd = lineAt + m_line.size();
    qsizetype first = lineAt;
    while (first < lineEnd && isJsonSpace(m_lines[first])) ++first;
    // White space alone is no document, in the stream or alone.
    if (first == lineEnd) return true;
    // Closed until this line is vouched for: from a line it cannot vouch for on, the lines
    // are read alone.
    stream.open = false;
    if (!(stream.at != stream.documents.end())) return false;
    od::document_reference document;
    if ((*stream.at).get(document)) return false;
    // The document begins where the line does: a line that began inside a string of the
    // one before (one left open) has no structural character there. The stream counts its
    // first document from the start of the read, where it begins if it begins at once.
    if (stream.at.current_index() != std::size_t(first)) return false;

    AgentChatJsonTree& tree = m_tree.emplace(AgentChatJsonTree());
    tree.takeSpareStorage();
    const auto size = std::size_t(m_line.size());
    tree.m_text.reserve(2 * size + simdjson::SIMDJSON_PADDING);
    tree.m_text.assign(m_line.data(), m_line.data() + size);
    tree.m_line = size;
    tree.m_nodes.reserve(std::max<std::size_t>(16, size / 24));
    const bool vouched = [&] {
        if (!AgentChatJsonTree::Builder::root(tree, document.get_value(), m_line.data())) return false;
        // It ends in this line and nothing else follows in it: the next document (or what
        // the stream left unread, or the end) begins past the line, and only white space
        // lies between the two.
        ++stream.at;
        if (stream.at != stream.documents.end() && (*stream.at).error()) return false;
        const auto next = qsizetype(stream.at.current_index());
        if (next < lineEnd) return false;
        qsizetype last = next;
        while (last > first && isJsonSpace(m_lines[last - 1])) --last;
        return last <= lineEnd;
    }();
    if (!vouched) {
        m_tree.reset();
        return false;
    }
    stream.open = true;
    return true;
}

QString AgentChatJsonTree::text(std::uint32_t at, std::uint32_t size) const {
    const char* bytes = m_text.data() + at;
    if (size == 0 || size > kRecentTextSize) return QString::fromUtf8(bytes, qsizetype(size));
    // Short texts recur from line to line (ids, names, kinds): this thread's recent ones are
    // handed out again, shared, rather than decoded and allocated each time. The first and
    // last eight bytes tell most texts apart, and hold all of one of up to sixteen.
    struct Recent {
        std::uint32_t size = 0;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::array<char, kRecentTextSize> bytes{};
        QString text;
    };
    thread_local std::array<Recent, 64> recent;
    const std::uint64_t first = keyHead(bytes, size);
    std::uint64_t last = 0;
    if (size > sizeof first) std::memcpy(&last, bytes + size - sizeof last, sizeof last);
    const std::uint64_t mixed = (first ^ (last * 0x9e3779b97f4a7c15u) ^ size) * 0xff51afd7ed558ccdu;
    Recent& slot = recent[(mixed >> 58) & (recent.size() - 1)];
    if (slot.size == size && slot.first == first && slot.last == last &&
        (size <= 2 * sizeof first ||
         sameBytes(slot.bytes.data() + sizeof first, bytes + sizeof first, size - 2 * sizeof first)))
        return slot.text;
    slot.text = QString::fromUtf8(bytes, qsizetype(size));
    slot.size = size;
    slot.first = first;
    slot.last = last;
    std::memcpy(slot.bytes.data(), bytes, size);
    return slot.text;
}

namespace {

bool isAscii(const char* text, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        if (word & 0x8080808080808080u) return false;
    }
    for (; i < size; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// Just past the brace that closes the object whose text begins at `open`, a line the tree
// took as JSON; none if the line ends first.
const char* objectEnd(const char* open, const char* limit) {
    if (open >= limit || *open != '{') return nullptr;
    std::size_t depth = 0;
    for (const char* at = open; at < limit; ++at) {
        switch (*at) {
        case '"': {
            // To the string's closing quote: the first after it with an even run of
            // backslashes (none, mostly) before it.
            const char* quote = at;
            for (;;) {
                quote = static_cast<const char*>(std::memchr(quote + 1, '"', std::size_t(limit - quote - 1)));
                if (!quote) return nullptr;
                std::size_t backslashes = 0;
                while (quote - backslashes - 1 > at && quote[-std::ptrdiff_t(backslashes) - 1] == '\\') ++backslashes;
                if (backslashes % 2 == 0) break;
            }
            at = quote;
            break;
        }
        case '{':
        case '[': ++depth; break;
        case '}':
        case ']':
            if (--depth == 0) return at + 1;
            break;
        default: break;
        }
    }
    return nullptr;
}

}  // namespace

QJsonValue AgentChatJsonTree::jsonText(std::uint32_t at, std::uint32_t size) const {
    // ASCII is kept as it is, without a UTF-16 copy, as Qt keeps it.
    const char* start = m_text.data() + at;
    if (isAscii(start, size)) return QJsonValue(QLatin1StringView(start, qsizetype(size)));
    return QJsonValue(text(at, size));
}

QJsonValue AgentChatJsonTree::jsonValue(std::uint32_t index) const {
    const Node& node = m_nodes[index];
    switch (node.kind) {
    case Kind::null: return QJsonValue(QJsonValue::Null);
    case Kind::boolean: return QJsonValue(node.flag);
    case Kind::integer: return QJsonValue(qint64(node.integer));
    case Kind::real: return QJsonValue(node.real);
    case Kind::string: return jsonText(node.at, node.size);
    case Kind::array: {
        QJsonArray array;
        for (std::uint32_t child = node.at; child != 0; child = m_nodes[child].next) array.append(jsonValue(child));
        return array;
    }
    case Kind::object: return AgentChatJsonObject(this, index).toJsonObject();
    }
    return QJsonValue(QJsonValue::Undefined);
}

// --- Values -------------------------------------------------------------------------

QString AgentChatJsonValue::toString() const {
    if (!isString()) return {};
    const auto& node = m_tree->m_nodes[m_node];
    return m_tree->text(node.at, node.size);
}

QJsonValue AgentChatJsonValue::toJsonValue() const {
    return m_tree ? m_tree->jsonValue(m_node) : QJsonValue(QJsonValue::Undefined);
}

QList<AgentChatJsonValue> AgentChatJsonValue::elements() const {
    if (!isArray()) return {};
    QList<AgentChatJsonValue> out;
    out.reserve(m_tree->m_nodes[m_node].size);
    for (std::uint32_t child = m_tree->m_nodes[m_node].at; child != 0; child = m_tree->m_nodes[child].next)
        out.append(AgentChatJsonValue(m_tree, child));
    return out;
}

// --- Objects ------------------------------------------------------------------------

AgentChatJsonValue AgentChatJsonObject::value(QLatin1StringView key) const {
    if (!m_tree) return {};
    const char* wanted = key.data();
    const auto size = std::size_t(key.size());
    const std::uint64_t head = keyHead(wanted, size);
    const std::size_t rest = size > sizeof head ? size - sizeof head : 0;
    const char* text = m_tree->m_text.data();
    const AgentChatJsonTree::Node& object = m_tree->m_nodes[m_node];
    const AgentChatJsonTree::Key* keys = m_tree->m_keys.data() + object.at;
    // From the last member back, as of a key named twice the last value counts; a key of
    // another length or beginning is passed over without reading the store.
    for (std::uint32_t i = object.size; i-- > 0;) {
        const AgentChatJsonTree::Key& member = keys[i];
        if (member.size != size || member.head != head) continue;
        if (rest == 0 || sameBytes(text + m_tree->m_nodes[member.node].keyAt + sizeof head, wanted + sizeof head, rest))
            return AgentChatJsonValue(m_tree, member.node);
    }
    return {};
}

AgentChatJsonValue AgentChatJsonObject::firstValue() const {
    if (isEmpty()) return {};
    // Keys compare as QString compares them; of a key named twice the last value counts.
    std::uint32_t first = 0;
    QString firstKey;
    for (const AgentChatJsonTree::Key& member : m_tree->members(m_node)) {
        const std::uint32_t child = member.node;
        const auto& node = m_tree->m_nodes[child];
        const QString key = m_tree->text(node.keyAt, node.keySize);
        if (first == 0 || key <= firstKey) {
            first = child;
            firstKey = key;
        }
    }
    return AgentChatJsonValue(m_tree, first);
}

QJsonObject AgentChatJsonObject::toJsonObject() const {
    QJsonObject object;
    if (!m_tree) return object;
    // Qt's reader builds the object from its text in a third of the time the members take
    // to insert one by one; the tree took only what that reader takes as the same values.
    const char* open = m_tree->m_text.data() + m_tree->m_nodes[m_node].textAt;
    if (const char* end = objectEnd(open, m_tree->m_text.data() + m_tree->m_line)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(open, end - open), &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) return document.object();
    }
    for (const AgentChatJsonTree::Key& member : m_tree->members(m_node)) {
        const std::uint32_t child = member.node;
        const auto& node = m_tree->m_nodes[child];
        const char* key = m_tree->m_text.data() + node.keyAt;
        if (isAscii(key, node.keySize))
            object.insert(QLatin1StringView(key, qsizetype(node.keySize)), m_tree->jsonValue(child));
        else
            object.insert(m_tree->text(node.keyAt, node.keySize), m_tree->jsonValue(child));
    }
    return object;
}

}  // namespace qm
