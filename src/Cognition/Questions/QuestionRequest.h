#pragma once

#include <optional>
#include <utility>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

// One schema-bound question as the request frame asks it: the whole prompt, the
// response schema in the API's own form, the output budget, the time budget over
// every model tried, and the label that names it in the log.
struct QuestionRequest {
    QString prompt;
    QJsonObject schema;
    int maxOutputTokens = 0;
    double timeout = 0;  // seconds
    std::optional<QString> diagnosticLabel;
};

// Response schemas in the API's own form (upper-case type names).
namespace QuestionSchema {

QJsonObject string(const QStringList& enumeration = {}, const QString& description = {});
QJsonObject boolean(const QString& description = {});
QJsonObject integer(std::optional<qint64> minimum, std::optional<qint64> maximum, const QString& description = {});
// {"type": "OBJECT", "properties": ..., "required": ...}; `required` keeps its order.
QJsonObject object(const QList<std::pair<QString, QJsonObject>>& properties, const QStringList& required);
// Every property required, in the order given.
QJsonObject object(const QList<std::pair<QString, QJsonObject>>& properties);

}  // namespace QuestionSchema

// Fields of a model's answer, read by their JSON type only.
namespace QuestionAnswer {

std::optional<QString> string(const QJsonObject& answer, const QString& key);
std::optional<bool> boolean(const QJsonObject& answer, const QString& key);
QString stringOr(const QJsonObject& answer, const QString& key, const QString& fallback = {});

}  // namespace QuestionAnswer

// The long fixed prompt texts, kept as resources beside the code.
namespace QuestionPrompts {

// The text of ":/Quillmere/Cognition/Prompts/<name>.txt" without the file's final
// line break; empty when there is no such resource.
QString text(const QString& name);

}  // namespace QuestionPrompts

}  // namespace qm
