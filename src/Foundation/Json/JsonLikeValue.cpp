#include "Foundation/Json/JsonLikeValue.h"

#include <QAssociativeIterable>
#include <QJsonArray>
#include <QJsonObject>
#include <QSequentialIterable>

namespace qm::JsonLikeValue {

Kind kindOf(const QVariant& value) {
    if (!value.isValid()) return Kind::unsupported;
    switch (value.metaType().id()) {
    case QMetaType::Nullptr: return Kind::null;
    case QMetaType::Bool: return Kind::boolean;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: return Kind::signedInteger;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return Kind::unsignedInteger;
    case QMetaType::Float:
    case QMetaType::Double: return Kind::floatingPoint;
    case QMetaType::QString: return Kind::string;
    case QMetaType::QJsonValue:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray: return Kind::json;
    case QMetaType::QByteArray:
    case QMetaType::QChar:
        // Bytes and lone UTF-16 units are not JSON text, even though Qt can iterate them.
        return Kind::unsupported;
    default: break;
    }
    if (value.canView<QAssociativeIterable>()) return Kind::dictionary;
    if (value.canView<QSequentialIterable>()) return Kind::array;
    return Kind::unsupported;
}

QJsonValue toJson(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::QJsonObject: return value.toJsonObject();
    case QMetaType::QJsonArray: return value.toJsonArray();
    default: return value.toJsonValue();
    }
}

QVariantList elements(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QVariantList) return value.toList();
    QVariantList result;
    const auto iterable = value.value<QSequentialIterable>();
    for (const QVariant& element : iterable) result.append(element);
    return result;
}

std::optional<std::vector<std::pair<QString, QVariant>>> entries(const QVariant& value) {
    std::vector<std::pair<QString, QVariant>> result;
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) result.emplace_back(it.key(), it.value());
        return result;
    }
    const auto iterable = value.value<QAssociativeIterable>();
    if (iterable.metaContainer().keyMetaType() != QMetaType::fromType<QString>()) return std::nullopt;
    for (auto it = iterable.begin(); it != iterable.end(); ++it) result.emplace_back(it.key().toString(), it.value());
    return result;
}

}  // namespace qm::JsonLikeValue
