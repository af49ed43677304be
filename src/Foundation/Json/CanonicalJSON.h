#pragma once

#include <expected>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>
#include <QVariant>

namespace qm {

enum class CanonicalJSONError {
    unsupportedValue,
    nonFiniteNumber,
    duplicateNormalizedKey,
    nestingTooDeep,
};

QString describe(CanonicalJSONError error);

// A deterministic JSON text: the same value always gives the same UTF-8 bytes,
// whatever order its dictionaries were built in and whatever Unicode form its
// strings arrived in. Hashes of this text are stored, so the text must never
// change between versions:
// - strings and keys in NFC; keys sorted by code point; no whitespace;
// - integers as plain decimal digits;
// - other numbers as the shortest text that reads back to the same double, in
//   ECMAScript's Number-to-String layout ("0.1", "1e+21", "1e-7"; -0 as "0");
// - in strings, '"' '\' '/' and the C0 controls are escaped (\b \f \n \r \t,
//   else \u00xx in lower-case hex); everything else is raw UTF-8.
namespace CanonicalJSON {

// The deepest nesting of arrays and objects a value may have ("[]" is one
// level, "[[]]" two), here and in every JSON value the action ledger writes or
// reads: generous for real tool results, and far from what the stack allows
// the walks that descend into them.
constexpr int maxNestingDepth = 100;

// A value nested deeper than maxNestingDepth fails with nestingTooDeep.
std::expected<QByteArray, CanonicalJSONError> encode(const QJsonObject& dictionary);
std::expected<QByteArray, CanonicalJSONError> encode(const QJsonValue& value);
std::expected<QByteArray, CanonicalJSONError> encode(const QVariant& value);

// One finite number as above; NaN and infinities fail.
std::expected<QByteArray, CanonicalJSONError> number(double value);

// One string as a JSON string literal, as it stands (not normalised). Text that
// is not valid Unicode (an unpaired surrogate) fails.
std::expected<QByteArray, CanonicalJSONError> quote(QStringView text);
// The same, appended to `out`; false (and `out` untouched) on invalid text.
bool appendQuoted(QByteArray& out, QStringView text);

// True when the UTF-16 text has no unpaired surrogate.
bool isValidUnicode(QStringView text);

}  // namespace CanonicalJSON
}  // namespace qm
