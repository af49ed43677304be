#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QJsonValue>
#include <QString>
#include <QVariant>

// What kind of JSON-like value a QVariant holds. Tool arguments and results are
// QJsonObject here; a QVariant reaches the kinds JSON cannot hold apart
// (unsigned 64-bit integers, 32-bit floats, maps keyed by non-strings).
namespace qm::JsonLikeValue {

enum class Kind {
    null,
    boolean,
    signedInteger,
    unsignedInteger,
    floatingPoint,
    string,
    array,
    dictionary,  // any associative container, whatever its key type
    json,        // a QJsonValue, QJsonObject or QJsonArray: read it with toJson()
    unsupported,
};

Kind kindOf(const QVariant& value);

// For Kind::json.
QJsonValue toJson(const QVariant& value);

// For Kind::array: the elements in order.
QVariantList elements(const QVariant& value);

// For Kind::dictionary: its entries, or nothing when its keys are not strings.
std::optional<std::vector<std::pair<QString, QVariant>>> entries(const QVariant& value);

}  // namespace qm::JsonLikeValue
