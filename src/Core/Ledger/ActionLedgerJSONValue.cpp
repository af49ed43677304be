#include "Core/Ledger/ActionLedgerJSONValue.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QJsonArray>
#include <QJsonObject>

#include "Foundation/Json/CanonicalJson.h"
#include "Foundation/Json/JsonLikeValue.h"

namespace qm {
namespace {

using Result = std::expected<ActionLedgerJSONValue, ActionLedgerError>;

Result finiteDouble(double value) {
    if (!std::isfinite(value)) return std::unexpected(ActionLedgerError::Kind::nonFiniteNumber);
    return ActionLedgerJSONValue::floatingPoint(value);
}

using CanonicalJson::appendQuoted;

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

Result ActionLedgerJSONValue::fromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return ActionLedgerJSONValue();
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double: {
        // Qt stores integral numbers as 64-bit integers and only the rest as doubles.
        const QVariant number = value.toVariant();
        if (number.metaType().id() == QMetaType::LongLong) return integer(number.toLongLong());
        return finiteDouble(value.toDouble());
    }
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Array: {
        const QJsonArray source = value.toArray();
        Array elements;
        elements.reserve(static_cast<size_t>(source.size()));
        for (const QJsonValue& element : source) {
            auto converted = fromJson(element);
            if (!converted) return converted;
            elements.push_back(std::move(*converted));
        }
        return array(std::move(elements));
    }
    case QJsonValue::Object: {
        const QJsonObject source = value.toObject();
        Object members;
        for (auto it = source.begin(); it != source.end(); ++it) {
            auto converted = fromJson(it.value());
            if (!converted) return converted;
            members.emplace(it.key(), std::move(*converted));
        }
        return object(std::move(members));
    }
    case QJsonValue::Undefined:
        break;
    }
    return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
}

Result ActionLedgerJSONValue::fromVariant(const QVariant& value) {
    using JsonLikeValue::Kind;
    switch (JsonLikeValue::kindOf(value)) {
    case Kind::null:
        return ActionLedgerJSONValue();
    case Kind::boolean:
        return boolean(value.toBool());
    case Kind::signedInteger:
        return integer(value.toLongLong());
    case Kind::unsignedInteger:
        return unsignedInteger(value.toULongLong());
    case Kind::floatingPoint:
        return finiteDouble(value.toDouble());
    case Kind::string:
        return string(value.toString());
    case Kind::array: {
        Array elements;
        for (const QVariant& element : JsonLikeValue::elements(value)) {
            auto converted = fromVariant(element);
            if (!converted) return converted;
            elements.push_back(std::move(*converted));
        }
        return array(std::move(elements));
    }
    case Kind::dictionary: {
        auto entries = JsonLikeValue::entries(value);
        if (!entries) return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
        Object members;
        for (auto& [key, member] : *entries) {
            auto converted = fromVariant(member);
            if (!converted) return converted;
            members.insert_or_assign(key, std::move(*converted));
        }
        return object(std::move(members));
    }
    case Kind::json:
        return fromJson(JsonLikeValue::toJson(value));
    case Kind::unsupported:
        break;
    }
    return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
}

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

bool ActionLedgerJSONValue::appendEncoded(QByteArray& out) const {
    switch (kind()) {
    case Kind::null:
        out.append("null");
        return true;
    case Kind::boolean:
        out.append(toBool() ? "true" : "false");
        return true;
    case Kind::integer:
        out.append(QByteArray::number(toInteger()));
        return true;
    case Kind::unsignedInteger:
        out.append(QByteArray::number(toUnsignedInteger()));
        return true;
    case Kind::floatingPoint: {
        // Shortest text that reads back to the same double.
        auto text = CanonicalJson::number(toDouble());
        if (!text) return false;
        out.append(*text);
        return true;
    }
    case Kind::string:
        return appendQuoted(out, toString());
    case Kind::array: {
        out.append('[');
        bool first = true;
        for (const auto& element : toArray()) {
            if (!first) out.append(',');
            first = false;
            if (!element.appendEncoded(out)) return false;
        }
        out.append(']');
        return true;
    }
    case Kind::object: {
        // Sorted by UTF-8 bytes, i.e. by code point, like every object in the file.
        struct Member {
            QByteArray order;
            const QString* key;
            const ActionLedgerJSONValue* value;
        };
        std::vector<Member> members;
        for (const auto& [key, member] : toObject()) members.push_back({key.toUtf8(), &key, &member});
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.order < b.order; });
        out.append('{');
        bool first = true;
        for (const Member& member : members) {
            if (!first) out.append(',');
            first = false;
            if (!appendQuoted(out, *member.key)) return false;
            out.append(':');
            if (!member.value->appendEncoded(out)) return false;
        }
        out.append('}');
        return true;
    }
    }
    return false;
}

std::expected<QByteArray, ActionLedgerError> ActionLedgerJSONValue::encoded() const {
    QByteArray out;
    if (!appendEncoded(out)) return std::unexpected(ActionLedgerError::Kind::unsupportedJSONValue);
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
    default:
        return m_storage == other.m_storage;
    }
}

}  // namespace qm
