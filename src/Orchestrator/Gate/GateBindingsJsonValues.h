#pragma once

#include <algorithm>
#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include "Orchestrator/Authority/WordRules.h"

namespace qm::GateBindingsJson {

// The arguments as the readers of the bindings see them. The readers ask for a hundred keys
// of which a call holds a few: a key the arguments lack is answered from the short list of
// the keys they hold, without a search of the object. Lives no longer than `args`.
class BoundArgs {
public:
    explicit BoundArgs(const QJsonObject& args) : m_args(args) {
        for (auto it = args.constBegin(); it != args.constEnd(); ++it) m_keys.append(it.key());
    }

    bool contains(const QString& key) const { return std::ranges::find(m_keys, key) != m_keys.end(); }
    // Undefined for a key the arguments lack, as the object answers.
    QJsonValue value(const QString& key) const { return contains(key) ? m_args.value(key) : QJsonValue::Undefined; }
    const QJsonObject& object() const { return m_args; }

private:
    const QJsonObject& m_args;
    QVarLengthArray<QString, 16> m_keys;
};

}  // namespace qm::GateBindingsJson

// How each kind of bound value reads from and writes to its key, shared by the files of
// GateBindingsJson: a value of the wrong type reads as absent, and an absent one is not written.
namespace qm::GateBindingsJson::Values {

inline std::optional<QString> text(const BoundArgs& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

inline std::optional<bool> flag(const BoundArgs& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

// An array of strings only; a stray element makes it absent.
inline std::optional<QStringList> texts(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

inline std::optional<QStringList> texts(const BoundArgs& args, const QString& key) { return texts(args.value(key)); }
inline std::optional<QStringList> texts(const QJsonObject& args, const QString& key) { return texts(args.value(key)); }

// The word rules' own readers, asked only for a key the arguments hold.
inline bool isTrue(const BoundArgs& args, const QString& key) {
    return args.contains(key) && IntentAuthority::isTrueArgument(args.object(), key);
}

inline std::optional<qint64> integer(const BoundArgs& args, const QString& key) {
    return args.contains(key) ? IntentAuthority::integerArgument(args.object(), key) : std::nullopt;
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
