#pragma once

#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Reading computer-control result dictionaries: a value of the wrong type counts as
// absent, and a Boolean key counts only when it holds true.
namespace qm::ComputerControlResultFields {

inline bool isTrue(const QJsonObject& result, const QString& key) {
    const QJsonValue value = result.value(key);
    return value.isBool() && value.toBool();
}

inline std::optional<QString> string(const QJsonObject& result, const QString& key) {
    const QJsonValue value = result.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// The text trimmed of white space and line breaks; none when absent, not text or blank.
inline std::optional<QString> trimmedText(const QJsonObject& result, const QString& key) {
    const QJsonValue value = result.value(key);
    if (!value.isString()) return std::nullopt;
    QString text = value.toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

inline bool stringEquals(const QJsonObject& result, const QString& key, const QString& expected) {
    const QJsonValue value = result.value(key);
    return value.isString() && value.toString() == expected;
}

}  // namespace qm::ComputerControlResultFields
