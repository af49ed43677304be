#pragma once

#include <expected>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include "Core/Ledger/ActionLedgerError.h"

namespace qm {

// A recorded result. Unlike QJsonValue it keeps signed, unsigned and
// floating-point numbers apart: integer 1, unsigned 1 and 1.0 are three values.
// Arrays and objects are shared and immutable, so copies are cheap.
class ActionLedgerJSONValue {
public:
    enum class Kind { null, boolean, integer, unsignedInteger, floatingPoint, string, array, object };
    using Array = std::vector<ActionLedgerJSONValue>;
    using Object = std::map<QString, ActionLedgerJSONValue>;

    ActionLedgerJSONValue() = default;  // null
    static ActionLedgerJSONValue boolean(bool value);
    static ActionLedgerJSONValue integer(qint64 value);
    static ActionLedgerJSONValue unsignedInteger(quint64 value);
    static ActionLedgerJSONValue floatingPoint(double value);  // callers keep it finite
    static ActionLedgerJSONValue string(QString value);
    static ActionLedgerJSONValue array(Array elements);
    static ActionLedgerJSONValue object(Object members);

    // Converts a JSON-like value: NaN or infinity anywhere fails with
    // nonFiniteNumber; nesting deeper than CanonicalJSON::maxNestingDepth with
    // nestingTooDeep; anything else that is not JSON-like, or a map with
    // non-string keys, with unsupportedJSONValue.
    static std::expected<ActionLedgerJSONValue, ActionLedgerError> fromJson(const QJsonValue& value);
    static std::expected<ActionLedgerJSONValue, ActionLedgerError> fromVariant(const QVariant& value);

    Kind kind() const { return static_cast<Kind>(m_storage.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool toBool() const;
    qint64 toInteger() const;
    quint64 toUnsignedInteger() const;
    double toDouble() const;
    QString toString() const;
    const Array& toArray() const;
    const Object& toObject() const;

    // Back to a JSON-like value with every number kind kept.
    QVariant toVariant() const;
    // As a QJsonValue, for tool results; an unsigned integer beyond the signed
    // range can only become a double there.
    QJsonValue toJson() const;

    // The value's form in the ledger file: compact, keys sorted. Fails on text
    // that is not valid Unicode (unsupportedJSONValue) and on nesting deeper
    // than CanonicalJSON::maxNestingDepth (nestingTooDeep).
    std::expected<QByteArray, ActionLedgerError> encoded() const;
    bool appendEncoded(QByteArray& out) const;  // false on either failure

    bool operator==(const ActionLedgerJSONValue& other) const;

private:
    using Storage = std::variant<std::monostate, bool, qint64, quint64, double, QString, std::shared_ptr<const Array>,
                                 std::shared_ptr<const Object>>;
    explicit ActionLedgerJSONValue(Storage storage) : m_storage(std::move(storage)) {}

    Storage m_storage;
};

}  // namespace qm
