#pragma once

#include <optional>

#include <QJsonValue>

// Numbers read from a peer's JSON. A number becomes an integer only when it is
// finite and inside the range asked for; a huge or non-finite value counts as
// absent rather than being clamped or wrapped.
namespace qm::JsonNumbers {

// The integer value of a JSON number (a fraction truncated toward zero); nothing
// for any other JSON type or a number outside [minimum, maximum].
std::optional<qint64> integer(const QJsonValue& value, qint64 minimum, qint64 maximum);

// A Boolean only from a JSON Boolean.
std::optional<bool> boolean(const QJsonValue& value);

}  // namespace qm::JsonNumbers
