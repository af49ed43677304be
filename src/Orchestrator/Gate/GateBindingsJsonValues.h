#pragma once

#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// How each kind of bound value reads from and writes to its key, shared by the files of
// GateBindingsJson: a value of the wrong type reads as absent, and an absent one is not written.
namespace qm::GateBindingsJson::Values {

inline std::optional<QString> text(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

inline std::optional<bool> flag(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

inline std::optional<QStringList> texts(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

inline void put(QJsonObject& args, const QString& key, const std::optional<QString>& value) {
    if (value) args.insert(key, *value);
}

inline void put(QJsonObject& args, const QString& key, const std::optional<qint64>& value) {
    if (value) args.insert(key, *value);
}

inline void put(QJsonObject& args, const QString& key, const std::optional<QStringList>& value) {
    if (value) args.insert(key, QJsonArray::fromStringList(*value));
}

inline void putFlag(QJsonObject& args, const QString& key, bool value) {
    if (value) args.insert(key, true);
}

}  // namespace qm::GateBindingsJson::Values
