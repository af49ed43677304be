#include "Core/Ledger/ActionLedgerSnapshot.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

// Qt's JSON reader turns integers beyond the signed 64-bit range into doubles;
// this one keeps unsigned 64-bit integers exact, as recorded results need.
#include <nlohmann/json.hpp>

#include "Foundation/Json/CanonicalJSON.h"

namespace qm {
namespace {

using Json = nlohmann::json;

using CanonicalJSON::appendQuoted;

void appendTime(QByteArray& out, const QDateTime& time) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, time.toMSecsSinceEpoch());
    out.append(digits, written.ptr - digits);
}

// Appends `"name":`, after a comma unless it is the first member.
template <qsizetype N>
void appendName(QByteArray& out, bool& first, const char (&name)[N]) {
    if (!first) out.append(',');
    first = false;
    out.append('"');
    out.append(name, N - 1);
    out.append("\":", 2);
}

bool appendKey(QByteArray& out, const ActionLedgerKey& key) {
    out.append("{\"argumentsHash\":");
    if (!appendQuoted(out, key.argumentsHash)) return false;
    out.append(",\"callID\":");
    if (!appendQuoted(out, key.callID)) return false;
    out.append(",\"conversationID\":");
    if (!appendQuoted(out, key.conversationID)) return false;
    out.append('}');
    return true;
}

bool appendEntry(QByteArray& out, const ActionLedgerEntry& entry) {
    // Members in sorted order.
    bool first = true;
    out.append('{');
    if (entry.committedAt) {
        appendName(out, first, "committedAt");
        appendTime(out, *entry.committedAt);
    }
    appendName(out, first, "createdAt");
    appendTime(out, entry.createdAt);
    if (entry.finishedAt) {
        appendName(out, first, "finishedAt");
        appendTime(out, *entry.finishedAt);
    }
    appendName(out, first, "key");
    if (!appendKey(out, entry.key)) return false;
    if (entry.recordedResult) {
        appendName(out, first, "recordedResult");
        if (!entry.recordedResult->appendEncoded(out)) return false;
    }
    appendName(out, first, "redactedArguments");
    if (!appendQuoted(out, entry.redactedArguments)) return false;
    if (entry.requestArgumentsHash) {
        appendName(out, first, "requestArgumentsHash");
        if (!appendQuoted(out, *entry.requestArgumentsHash)) return false;
    }
    appendName(out, first, "state");
    if (!appendQuoted(out, toString(entry.state))) return false;
    appendName(out, first, "toolName");
    if (!appendQuoted(out, entry.toolName)) return false;
    appendName(out, first, "updatedAt");
    appendTime(out, entry.updatedAt);
    out.append('}');
    return true;
}

bool appendTombstone(QByteArray& out, const ActionLedgerTombstone& tombstone) {
    // Members in sorted order.
    bool first = true;
    out.append('{');
    appendName(out, first, "finishedAt");
    appendTime(out, tombstone.finishedAt);
    appendName(out, first, "key");
    if (!appendKey(out, tombstone.key)) return false;
    if (tombstone.requestArgumentsHash) {
        appendName(out, first, "requestArgumentsHash");
        if (!appendQuoted(out, *tombstone.requestArgumentsHash)) return false;
    }
    appendName(out, first, "state");
    if (!appendQuoted(out, toString(tombstone.state))) return false;
    appendName(out, first, "toolName");
    if (!appendQuoted(out, tombstone.toolName)) return false;
    out.append('}');
    return true;
}

// --- reading ---

struct DecodeFailure {
    QString reason;
};

template <typename T>
using Decoded = std::expected<T, DecodeFailure>;

std::unexpected<DecodeFailure> fail(QString reason) { return std::unexpected(DecodeFailure{std::move(reason)}); }

QString text(const Json& json) {
    const auto& raw = json.get_ref<const std::string&>();
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

constexpr int maxResultDepth = CanonicalJSON::maxNestingDepth;
// The document, its list of entries and the entry itself hold a recorded result.
constexpr int envelopeDepth = 3;

// What both JSON readers let pass but the file must not hold: a key twice in
// one object (the readers keep only one of the two, so a damaged file could
// silently lose entries), and nesting deeper than a recorded result may have.
// A SAX pass, so that neither check recurses however deep the text goes.
class DocumentCheck {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }
    bool key(Json::string_t& name) {
        if (m_open.back().insert(name).second) return true;
        m_failure = QStringLiteral("duplicate key");
        return false;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) {
        m_failure = QStringLiteral("not a JSON document");
        return false;
    }

    const QString& failure() const { return m_failure; }

private:
    bool enter() {
        if (int(m_open.size()) >= envelopeDepth + maxResultDepth) {
            m_failure = QStringLiteral("nested too deeply");
            return false;
        }
        m_open.emplace_back();
        return true;
    }
    bool leave() {
        m_open.pop_back();
        return true;
    }

    std::vector<std::unordered_set<std::string>> m_open;  // the keys of each open container; none for a list
    QString m_failure;
};

constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

// Null, boolean, whole number in the signed range, whole number in the
// unsigned range, any other number, string, array, object: first fit wins.
// `depth`: the arrays and objects around the value within the result.
Decoded<ActionLedgerJSONValue> readValue(const Json& json, int depth) {
    switch (json.type()) {
    case Json::value_t::null: return ActionLedgerJSONValue();
    case Json::value_t::boolean: return ActionLedgerJSONValue::boolean(json.get<bool>());
    case Json::value_t::number_integer: return ActionLedgerJSONValue::integer(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return ActionLedgerJSONValue::integer(std::int64_t(value));
        return ActionLedgerJSONValue::unsignedInteger(value);
    }
    case Json::value_t::number_float: {
        const double value = json.get<double>();
        if (!std::isfinite(value)) break;
        if (std::trunc(value) == value) {
            if (value >= -twoTo63 && value < twoTo63) return ActionLedgerJSONValue::integer(std::int64_t(value));
            if (value >= 0 && value < twoTo64) return ActionLedgerJSONValue::unsignedInteger(std::uint64_t(value));
        }
        return ActionLedgerJSONValue::floatingPoint(value);
    }
    case Json::value_t::string: return ActionLedgerJSONValue::string(text(json));
    case Json::value_t::array: {
        if (depth >= maxResultDepth) return fail(QStringLiteral("recorded result nested too deeply"));
        ActionLedgerJSONValue::Array elements;
        elements.reserve(json.size());
        for (const Json& element : json) {
            auto value = readValue(element, depth + 1);
            if (!value) return value;
            elements.push_back(std::move(*value));
        }
        return ActionLedgerJSONValue::array(std::move(elements));
    }
    case Json::value_t::object: {
        if (depth >= maxResultDepth) return fail(QStringLiteral("recorded result nested too deeply"));
        ActionLedgerJSONValue::Object members;
        for (const auto& [key, member] : json.items()) {
            auto value = readValue(member, depth + 1);
            if (!value) return value;
            members.insert_or_assign(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                                     std::move(*value));
        }
        return ActionLedgerJSONValue::object(std::move(members));
    }
    default: break;
    }
    return fail(QStringLiteral("Unsupported JSON value in action ledger"));
}

const Json* member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

Decoded<QString> requiredString(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return fail(QStringLiteral("missing or mistyped %1").arg(QLatin1String(name)));
    return text(*value);
}

Decoded<std::optional<QString>> optionalString(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value || value->is_null()) return std::optional<QString>();
    if (!value->is_string()) return fail(QStringLiteral("mistyped %1").arg(QLatin1String(name)));
    return std::optional<QString>(text(*value));
}

Decoded<QDateTime> time(const Json& json, const char* name) {
    if (!json.is_number()) return fail(QStringLiteral("mistyped %1").arg(QLatin1String(name)));
    const double milliseconds = json.get<double>();
    // Beyond this QDateTime and the clock have no meaning; such a value is damage.
    constexpr double limit = 8.64e15;
    if (!std::isfinite(milliseconds) || std::abs(milliseconds) > limit)
        return fail(QStringLiteral("out-of-range %1").arg(QLatin1String(name)));
    return QDateTime::fromMSecsSinceEpoch(std::llround(milliseconds), Qt::UTC);
}

Decoded<QDateTime> requiredTime(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value) return fail(QStringLiteral("missing %1").arg(QLatin1String(name)));
    return time(*value, name);
}

Decoded<std::optional<QDateTime>> optionalTime(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value || value->is_null()) return std::optional<QDateTime>();
    auto read = time(*value, name);
    if (!read) return std::unexpected(read.error());
    return std::optional<QDateTime>(*read);
}

Decoded<ActionLedgerKey> readKey(const Json& json) {
    const Json* key = member(json, "key");
    if (!key || !key->is_object()) return fail(QStringLiteral("missing or mistyped key"));
    auto conversationID = requiredString(*key, "conversationID");
    auto callID = requiredString(*key, "callID");
    auto argumentsHash = requiredString(*key, "argumentsHash");
    if (!conversationID) return std::unexpected(conversationID.error());
    if (!callID) return std::unexpected(callID.error());
    if (!argumentsHash) return std::unexpected(argumentsHash.error());
    return ActionLedgerKey{*conversationID, *callID, *argumentsHash};
}

Decoded<ActionLedgerEntry> readEntry(const Json& json) {
    if (!json.is_object()) return fail(QStringLiteral("entry is not an object"));
    ActionLedgerEntry entry;

    auto key = readKey(json);
    if (!key) return std::unexpected(key.error());
    entry.key = std::move(*key);

    auto toolName = requiredString(json, "toolName");
    auto redacted = requiredString(json, "redactedArguments");
    auto requestHash = optionalString(json, "requestArgumentsHash");
    auto stateText = requiredString(json, "state");
    if (!toolName) return std::unexpected(toolName.error());
    if (!redacted) return std::unexpected(redacted.error());
    if (!requestHash) return std::unexpected(requestHash.error());
    if (!stateText) return std::unexpected(stateText.error());
    const auto state = actionLedgerStateFromString(*stateText);
    if (!state) return fail(QStringLiteral("unknown state"));
    entry.toolName = *toolName;
    entry.redactedArguments = *redacted;
    entry.requestArgumentsHash = *requestHash;
    entry.state = *state;

    auto createdAt = requiredTime(json, "createdAt");
    auto updatedAt = requiredTime(json, "updatedAt");
    auto committedAt = optionalTime(json, "committedAt");
    auto finishedAt = optionalTime(json, "finishedAt");
    if (!createdAt) return std::unexpected(createdAt.error());
    if (!updatedAt) return std::unexpected(updatedAt.error());
    if (!committedAt) return std::unexpected(committedAt.error());
    if (!finishedAt) return std::unexpected(finishedAt.error());
    entry.createdAt = *createdAt;
    entry.updatedAt = *updatedAt;
    entry.committedAt = *committedAt;
    entry.finishedAt = *finishedAt;

    // A whole-value null reads back as no result.
    if (const Json* result = member(json, "recordedResult"); result && !result->is_null()) {
        auto value = readValue(*result, 0);
        if (!value) return std::unexpected(value.error());
        entry.recordedResult = std::move(*value);
    }
    return entry;
}

Decoded<ActionLedgerTombstone> readTombstone(const Json& json) {
    if (!json.is_object()) return fail(QStringLiteral("tombstone is not an object"));
    ActionLedgerTombstone tombstone;
    auto key = readKey(json);
    auto toolName = requiredString(json, "toolName");
    auto requestHash = optionalString(json, "requestArgumentsHash");
    auto stateText = requiredString(json, "state");
    auto finishedAt = requiredTime(json, "finishedAt");
    if (!key) return std::unexpected(key.error());
    if (!toolName) return std::unexpected(toolName.error());
    if (!requestHash) return std::unexpected(requestHash.error());
    if (!stateText) return std::unexpected(stateText.error());
    if (!finishedAt) return std::unexpected(finishedAt.error());
    const auto state = actionLedgerStateFromString(*stateText);
    if (!state) return fail(QStringLiteral("unknown state"));
    // Only finished calls are evicted: anything else here is damage.
    if (!isTerminal(*state)) return fail(QStringLiteral("tombstone of a call in flight"));
    tombstone.key = std::move(*key);
    tombstone.toolName = *toolName;
    tombstone.requestArgumentsHash = *requestHash;
    tombstone.state = *state;
    tombstone.finishedAt = *finishedAt;
    return tombstone;
}

}  // namespace

std::expected<QByteArray, ActionLedgerError> ActionLedgerSnapshot::encodeEntry(const ActionLedgerEntry& entry) {
    QByteArray out;
    out.reserve(512);
    if (!appendEntry(out, entry)) return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
    return out;
}

std::expected<QByteArray, ActionLedgerError> ActionLedgerSnapshot::encodeTombstone(
    const ActionLedgerTombstone& tombstone) {
    QByteArray out;
    out.reserve(320);
    if (!appendTombstone(out, tombstone)) return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
    return out;
}

QByteArray ActionLedgerSnapshot::document(std::span<const QByteArray* const> encodedEntries,
                                          std::span<const QByteArray* const> encodedTombstones) {
    static constexpr char head[] = "{\"entries\":[";
    static constexpr char tombstonesHead[] = ",\"tombstones\":[";
    const QByteArray version = "],\"schemaVersion\":" + QByteArray::number(currentSchemaVersion);
    qsizetype size = qsizetype(sizeof head + sizeof tombstonesHead) + version.size() + 2 +
                     qsizetype(encodedEntries.size() + encodedTombstones.size());
    for (const QByteArray* entry : encodedEntries) size += entry->size();
    for (const QByteArray* tombstone : encodedTombstones) size += tombstone->size();
    const auto appendList = [](QByteArray& out, std::span<const QByteArray* const> items) {
        bool first = true;
        for (const QByteArray* item : items) {
            if (!first) out.append(',');
            first = false;
            out.append(*item);
        }
    };
    QByteArray out;
    out.reserve(size);
    out.append(head, sizeof head - 1);
    appendList(out, encodedEntries);
    out.append(version);
    // Left out while empty: the file is then exactly what a reader of entries alone expects.
    if (!encodedTombstones.empty()) {
        out.append(tombstonesHead, sizeof tombstonesHead - 1);
        appendList(out, encodedTombstones);
        out.append(']');
    }
    out.append('}');
    return out;
}

std::expected<ActionLedgerSnapshot, QString> ActionLedgerSnapshot::decode(const QByteArray& bytes) {
    DocumentCheck check;
    if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &check)) return std::unexpected(check.failure());
    const Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::unexpected(QStringLiteral("not a JSON document"));
    if (!document.is_object()) return std::unexpected(QStringLiteral("not an object"));

    ActionLedgerSnapshot snapshot;
    const Json* version = member(document, "schemaVersion");
    if (!version || !version->is_number()) return std::unexpected(QStringLiteral("missing or mistyped schemaVersion"));
    if (version->is_number_float()) {
        const double value = version->get<double>();
        if (std::trunc(value) != value || !(value >= -twoTo63 && value < twoTo63))
            return std::unexpected(QStringLiteral("schemaVersion is not an integer"));
        snapshot.schemaVersion = qint64(value);
    } else if (version->is_number_unsigned() &&
               version->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        return std::unexpected(QStringLiteral("schemaVersion is out of range"));
    } else {
        snapshot.schemaVersion = version->get<qint64>();
    }

    const Json* entries = member(document, "entries");
    if (!entries || !entries->is_array()) return std::unexpected(QStringLiteral("missing or mistyped entries"));
    snapshot.entries.reserve(entries->size());
    for (const Json& json : *entries) {
        auto entry = readEntry(json);
        if (!entry) return std::unexpected(entry.error().reason);
        snapshot.entries.push_back(std::move(*entry));
    }

    // A file of a reader that keeps no tombstones has none.
    if (const Json* tombstones = member(document, "tombstones")) {
        if (!tombstones->is_array()) return std::unexpected(QStringLiteral("mistyped tombstones"));
        snapshot.tombstones.reserve(tombstones->size());
        for (const Json& json : *tombstones) {
            auto tombstone = readTombstone(json);
            if (!tombstone) return std::unexpected(tombstone.error().reason);
            snapshot.tombstones.push_back(std::move(*tombstone));
        }
    }
    return snapshot;
}

}  // namespace qm
