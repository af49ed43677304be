#include "Core/Ledger/ActionLedgerJSONValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <QJsonArray>
#include <QJsonObject>

#include "Foundation/Json/CanonicalJSON.h"
#include "Foundation/Json/JsonLikeValue.h"

namespace qm {
namespace {

using Result = std::expected<ActionLedgerJSONValue, ActionLedgerError>;

Result finiteDouble(double value) {
    if (!std::isfinite(value)) return std::unexpected(ActionLedgerError::Kind::nonFiniteNumber);
    return ActionLedgerJSONValue::floatingPoint(value);
}

using CanonicalJSON::appendQuoted;
using ErrorKind = ActionLedgerError::Kind;

constexpr int maxDepth = CanonicalJSON::maxNestingDepth;

std::unexpected<ActionLedgerError> tooDeep() { return std::unexpected(ActionLedgerError(ErrorKind::nestingTooDeep)); }

// `depth`: the arrays and objects around the value; one more is refused
// before it is entered, so the walk stays shallow whatever it is given.
Result convertJson(const QJsonValue& value, int depth) {
    switch (value.type()) {
    case QJsonValue::Null: return ActionLedgerJSONValue();
    case QJsonValue::Bool: return ActionLedgerJSONValue::boolean(value.toBool());
    case QJsonValue::Double: {
        // Qt stores integral numbers as 64-bit integers and only the rest as doubles.
        const QVariant number = value.toVariant();
        if (number.metaType().id() == QMetaType::LongLong) return ActionLedgerJSONValue::integer(number.toLongLong());
        return finiteDouble(value.toDouble());
    }
    case QJsonValue::String: return ActionLedgerJSONValue::string(value.toString());
    case QJsonValue::Array: {
        if (depth >= maxDepth) return tooDeep();
        const QJsonArray source = value.toArray();
        ActionLedgerJSONValue::Array elements;
        elements.reserve(static_cast<size_t>(source.size()));
        for (const QJsonValue& element : source) {
            auto converted = convertJson(element, depth + 1);
            if (!converted) return converted;
            elements.push_back(std::move(*converted));
        }
        return ActionLedgerJSONValue::array(std::move(elements));
    }
    case QJsonValue::Object: {
        if (depth >= maxDepth) return tooDeep();
        const QJsonObject source = value.toObject();
        ActionLedgerJSONValue::Object members;
        for (auto it = source.begin(); it != source.end(); ++it) {
            auto converted = convertJson(it.value(), depth + 1);
            if (!converted) return converted;
            members.emplace(it.key(), std::move(*converted));
        }
        return ActionLedgerJSONValue::object(std::move(members));
    }
    case QJsonValue::Undefined: break;
    }
    return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
}

Result convertVariant(const QVariant& value, int depth) {
    using JsonLikeValue::Kind;
    switch (JsonLikeValue::kindOf(value)) {
    case Kind::null: return ActionLedgerJSONValue();
    case Kind::boolean: return ActionLedgerJSONValue::boolean(value.toBool());
    case Kind::signedInteger: return ActionLedgerJSONValue::integer(value.toLongLong());
    case Kind::unsignedInteger: return ActionLedgerJSONValue::unsignedInteger(value.toULongLong());
    case Kind::floatingPoint: return finiteDouble(value.toDouble());
    case Kind::string: return ActionLedgerJSONValue::string(value.toString());
    case Kind::array: {
        if (depth >= maxDepth) return tooDeep();
        ActionLedgerJSONValue::Array elements;
        for (const QVariant& element : JsonLikeValue::elements(value)) {
            auto converted = convertVariant(element, depth + 1);
            if (!converted) return converted;
            elements.push_back(std::move(*converted));
        }
        return ActionLedgerJSONValue::array(std::move(elements));
    }
    case Kind::dictionary: {
        if (depth >= maxDepth) return tooDeep();
        auto entries = JsonLikeValue::entries(value);
        if (!entries) return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
        ActionLedgerJSONValue::Object members;
        for (auto& [key, member] : *entries) {
            auto converted = convertVariant(member, depth + 1);
            if (!converted) return converted;
            members.insert_or_assign(key, std::move(*converted));
        }
        return ActionLedgerJSONValue::object(std::move(members));
    }
    case Kind::json: return convertJson(JsonLikeValue::toJson(value), depth);
    case Kind::unsupported: break;
    }
    return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
}

// The file form of a value whose containers sit `depth` deep; the first
// failure, if any. Values built in code may nest without limit, so the depth
// is checked before each descent.
std::optional<ErrorKind> appendValue(QByteArray& out, const ActionLedgerJSONValue& node, int depth) {
    using Kind = ActionLedgerJSONValue::Kind;
    switch (node.kind()) {
    case Kind::null: out.append("null"); return std::nullopt;
    case Kind::boolean: out.append(node.toBool() ? "true" : "false"); return std::nullopt;
    case Kind::integer: out.append(QByteArray::number(node.toInteger())); return std::nullopt;
    case Kind::unsignedInteger: out.append(QByteArray::number(node.toUnsignedInteger())); return std::nullopt;
    case Kind::floatingPoint: {
        // Shortest text that reads back to the same double.
        auto text = CanonicalJSON::number(node.toDouble());
        if (!text) return ErrorKind::unsupportedJSONValue;
        out.append(*text);
        return std::nullopt;
    }
    case Kind::string:
        if (!appendQuoted(out, node.toString())) return ErrorKind::unsupportedJSONValue;
        return std::nullopt;
    case Kind::array: {
        if (depth >= maxDepth) return ErrorKind::nestingTooDeep;
        out.append('[');
        bool first = true;
        for (const auto& element : node.toArray()) {
            if (!first) out.append(',');
            first = false;
            if (auto failed = appendValue(out, element, depth + 1)) return failed;
        }
        out.append(']');
        return std::nullopt;
    }
    case Kind::object: {
        if (depth >= maxDepth) return ErrorKind::nestingTooDeep;
        // Sorted by UTF-8 bytes, i.e. by code point, like every object in the file.
        struct Member {
            QByteArray order;
            const QString* key;
            const ActionLedgerJSONValue* value;
        };
        std::vector<Member> members;
        for (const auto& [key, member] : node.toObject()) members.push_back({key.toUtf8(), &key, &member});
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.order < b.order; });
        out.append('{');
        bool first = true;
        for (const Member& member : members) {
            if (!first) out.append(',');
            first = false;
            if (!appendQuoted(out, *member.key)) return ErrorKind::unsupportedJSONValue;
            out.append(':');
            if (auto failed = appendValue(out, *member.value, depth + 1)) return failed;
        }
        out.append('}');
        return std::nullopt;
    }
    }
    return ErrorKind::unsupportedJSONValue;
}

}  // namespace

ActionLedgerJSONValue ActionLedgerJSONValue::boolean(bool value) { return ActionLedgerJSONValue(Storage(value)); }
ActionLedgerJSONValue ActionLedgerJSONValue::integer(qint64 value) { return ActionLedgerJSONValue(Storage(value)); }
ActionLedgerJSONValue ActionLedgerJSONValue::unsignedInteger(quint64 value) {
    return ActionLedgerJSONValue(Storage(value));
}
ActionLedgerJSONValue ActionLedgerJSONValue::floatingPoint(double value) {
    return ActionLedgerJSONValue(Storage(value));
}
ActionLedgerJSONValue ActionLedgerJSONValue::string(QString value) {
    return ActionLedgerJSONValue(Storage(std::move(value)));
}
ActionLedgerJSONValue ActionLedgerJSONValue::array(Array elements) {
    return ActionLedgerJSONValue(Storage(std::make_shared<const Array>(std::move(elements))));
}
ActionLedgerJSONValue ActionLedgerJSONValue::object(Object members) {
    return ActionLedgerJSONValue(Storage(std::make_shared<const Object>(std::move(members))));
}

Result ActionLedgerJSONValue::fromJson(const QJsonValue& value) { return convertJson(value, 0); }

Result ActionLedgerJSONValue::fromVariant(const QVariant& value) { return convertVariant(value, 0); }

bool ActionLedgerJSONValue::toBool() const {
    const bool* value = std::get_if<bool>(&m_storage);
    return value && *value;
}

qint64 ActionLedgerJSONValue::toInteger() const {
    const qint64* value = std::get_if<qint64>(&m_storage);
    return value ? *value : 0;
}

quint64 ActionLedgerJSONValue::toUnsignedInteger() const {
    const quint64* value = std::get_if<quint64>(&m_storage);
    return value ? *value : 0;
}

double ActionLedgerJSONValue::toDouble() const {
    const double* value = std::get_if<double>(&m_storage);
    return value ? *value : 0;
}

QString ActionLedgerJSONValue::toString() const {
    const QString* value = std::get_if<QString>(&m_storage);
    return value ? *value : QString();
}

const ActionLedgerJSONValue::Array& ActionLedgerJSONValue::toArray() const {
    static const Array empty;
    const auto* value = std::get_if<std::shared_ptr<const Array>>(&m_storage);
    return value ? **value : empty;
}

const ActionLedgerJSONValue::Object& ActionLedgerJSONValue::toObject() const {
    static const Object empty;
    const auto* value = std::get_if<std::shared_ptr<const Object>>(&m_storage);
    return value ? **value : empty;
}

QVariant ActionLedgerJSONValue::toVariant() const {
    switch (kind()) {
    case Kind::null: return QVariant::fromValue(nullptr);
    case Kind::boolean: return toBool();
    case Kind::integer: return toInteger();
    case Kind::unsignedInteger: return toUnsignedInteger();
    case Kind::floatingPoint: return toDouble();
    case Kind::string: return toString();
    case Kind::array: {
        QVariantList list;
        for (const auto& element : toArray()) list.append(element.toVariant());
        return list;
    }
    case Kind::object: {
        QVariantMap map;
        for (const auto& [key, member] : toObject()) map.insert(key, member.toVariant());
        return map;
    }
    }
    return {};
}

QJsonValue ActionLedgerJSONValue::toJson() const {
    switch (kind()) {
    case Kind::null: return QJsonValue(QJsonValue::Null);
    case Kind::boolean: return toBool();
    case Kind::integer: return toInteger();
    case Kind::unsignedInteger: {
        const quint64 value = toUnsignedInteger();
        if (value <= quint64(std::numeric_limits<qint64>::max())) return qint64(value);
        return double(value);
    }
    case Kind::floatingPoint: return toDouble();
    case Kind::string: return toString();
    case Kind::array: {
        QJsonArray list;
        for (const auto& element : toArray()) list.append(element.toJson());
        return list;
    }
    case Kind::object: {
        QJsonObject map;
        for (const auto& [key, member] : toObject()) map.insert(key, member.toJson());
        return map;
    }
    }
    return {};
}

bool ActionLedgerJSONValue::appendEncoded(QByteArray& out) const { return !appendValue(out, *this, 0); }

std::expected<QByteArray, ActionLedgerError> ActionLedgerJSONValue::encoded() const {
    QByteArray out;
    if (auto failed = appendValue(out, *this, 0)) return std::unexpected(*failed);
    return out;
}

bool ActionLedgerJSONValue::operator==(const ActionLedgerJSONValue& other) const {
    if (m_storage.index() != other.m_storage.index()) return false;
    switch (kind()) {
    case Kind::array: {
        const auto& mine = std::get<std::shared_ptr<const Array>>(m_storage);
        const auto& theirs = std::get<std::shared_ptr<const Array>>(other.m_storage);
        return mine == theirs || *mine == *theirs;
    }
    case Kind::object: {
        const auto& mine = std::get<std::shared_ptr<const Object>>(m_storage);
        const auto& theirs = std::get<std::shared_ptr<const Object>>(other.m_storage);
        return mine == theirs || *mine == *theirs;
    }
    default: return m_storage == other.m_storage;
    }
}

}  // namespace qm
