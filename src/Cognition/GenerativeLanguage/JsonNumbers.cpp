#include "Cognition/GenerativeLanguage/JsonNumbers.h"

#include <cmath>

namespace qm::JsonNumbers {

std::optional<qint64> integer(const QJsonValue& value, qint64 minimum, qint64 maximum) {
    if (!value.isDouble()) return std::nullopt;
    // Qt keeps integers written without a fraction exactly; read those first.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        const qint64 whole = variant.toLongLong();
        if (whole < minimum || whole > maximum) return std::nullopt;
        return whole;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number)) return std::nullopt;
    const double truncated = std::trunc(number);
    if (truncated < double(minimum) || truncated > double(maximum)) return std::nullopt;
    return static_cast<qint64>(truncated);
}

std::optional<bool> boolean(const QJsonValue& value) {
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

}  // namespace qm::JsonNumbers
