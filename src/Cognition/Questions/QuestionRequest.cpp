#include "Cognition/Questions/QuestionRequest.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QMutex>

namespace qm {

namespace QuestionSchema {

QJsonObject string(const QStringList& enumeration, const QString& description) {
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("STRING")}};
    if (!enumeration.isEmpty()) schema.insert(QStringLiteral("enum"), QJsonArray::fromStringList(enumeration));
    if (!description.isEmpty()) schema.insert(QStringLiteral("description"), description);
    return schema;
}

QJsonObject boolean(const QString& description) {
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("BOOLEAN")}};
    if (!description.isEmpty()) schema.insert(QStringLiteral("description"), description);
    return schema;
}

QJsonObject integer(std::optional<qint64> minimum, std::optional<qint64> maximum, const QString& description) {
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("INTEGER")}};
    if (minimum) schema.insert(QStringLiteral("minimum"), *minimum);
    if (maximum) schema.insert(QStringLiteral("maximum"), *maximum);
    if (!description.isEmpty()) schema.insert(QStringLiteral("description"), description);
    return schema;
}

QJsonObject object(const QList<std::pair<QString, QJsonObject>>& properties, const QStringList& required) {
    QJsonObject byName;
    for (const auto& [name, schema] : properties) byName.insert(name, schema);
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("OBJECT")},
                       {QStringLiteral("properties"), byName},
                       {QStringLiteral("required"), QJsonArray::fromStringList(required)}};
}

QJsonObject object(const QList<std::pair<QString, QJsonObject>>& properties) {
    QStringList required;
    for (const auto& property : properties) required.append(property.first);
    return object(properties, required);
}

}  // namespace QuestionSchema

namespace QuestionAnswer {

std::optional<QString> string(const QJsonObject& answer, const QString& key) {
    const QJsonValue value = answer.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> boolean(const QJsonObject& answer, const QString& key) {
    const QJsonValue value = answer.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

QString stringOr(const QJsonObject& answer, const QString& key, const QString& fallback) {
    return string(answer, key).value_or(fallback);
}

}  // namespace QuestionAnswer

namespace QuestionPrompts {

QString text(const QString& name) {
    static QMutex mutex;
    static QHash<QString, QString> loaded;
    QMutexLocker lock(&mutex);
    if (const auto found = loaded.constFind(name); found != loaded.cend()) return *found;
    QFile file(QStringLiteral(":/Quillmere/Cognition/Prompts/") + name + QStringLiteral(".txt"));
    QString text;
    if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    loaded.insert(name, text);
    return text;
}

}  // namespace QuestionPrompts

}  // namespace qm
