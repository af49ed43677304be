#include "Agents/Chat/Session/AgentChatQuestionPolicy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QTime>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

using AgentChatQuestionPolicy::Answers;
using AgentChatQuestionPolicy::InvalidAnswer;
using Checked = std::expected<void, InvalidAnswer>;

const QString kCodexQuestions = QStringLiteral("item/tool/requestUserInput");
const QString kFallbackFieldID = QStringLiteral("__json");
// 2^63: whole doubles at or beyond it are no signed 64-bit integer.
constexpr double kAnswerTwoTo63 = 9223372036854775808.0;

// The readers take a value whole or not at all: a list with one element of the wrong
// type counts as no list.
std::optional<QString> text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QStringList> textList(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        texts << element.toString();
    }
    return texts;
}

std::optional<QList<QJsonObject>> objectList(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isObject()) return std::nullopt;
        objects << element.toObject();
    }
    return objects;
}

std::optional<QMap<QString, QJsonObject>> objectMap(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QMap<QString, QJsonObject> objects;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        objects.insert(it.key(), it.value().toObject());
    }
    return objects;
}

bool flag(const QJsonValue& value) { return value.isBool() && value.toBool(); }

// A JSON number that is a whole number within the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -kAnswerTwoTo63 || number >= kAnswerTwoTo63)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

bool isWholeInRange(double number) {
    return std::isfinite(number) && std::trunc(number) == number && number >= -kAnswerTwoTo63 &&
           number < kAnswerTwoTo63;
}

QString quoted(const QString& text) { return u'\u2018' + text + u'\u2019'; }

InvalidAnswer invalid(const QString& text) { return InvalidAnswer::field(text); }
InvalidAnswer invalid(const QString& name, const QString& detail) {
    return InvalidAnswer::field(name + QStringLiteral(": ") + detail);
}

// The shortest text that reads back to the same double, with a decimal point even when
// whole (10 reads "10.0").
QString boundText(double number) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    QString printed = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!printed.contains(u'.') && !printed.contains(u'e')) printed += QStringLiteral(".0");
    return printed;
}

QString freshID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Names in Unicode code point order after canonical normalisation.
bool namedBefore(const QString& a, const QString& b) {
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::ranges::lexicographical_compare(left, right);
}

AgentChatQuestionRequest codexRequest(const QString& id, const QString& method, const QJsonObject& params) {
    AgentChatQuestionRequest request;
    request.id = id;
    request.title = QStringLiteral("Codex needs your input");
    request.method = method;
    for (const QJsonObject& question :
         objectList(params.value(QLatin1String("questions"))).value_or(QList<QJsonObject>())) {
        AgentChatQuestionField field;
        const auto questionID = text(question.value(QLatin1String("id")));
        field.id = questionID ? *questionID : freshID();
        field.title = text(question.value(QLatin1String("header"))).value_or(QStringLiteral("Question"));
        field.detail = text(question.value(QLatin1String("question"))).value_or(QString());
        for (const QJsonObject& option :
             objectList(question.value(QLatin1String("options"))).value_or(QList<QJsonObject>())) {
            const auto label = text(option.value(QLatin1String("label")));
            if (!label) continue;
            field.options.append(
                {*label, *label, text(option.value(QLatin1String("description"))).value_or(QString())});
        }
        field.allowsOther = flag(question.value(QLatin1String("isOther")));
        field.secret = flag(question.value(QLatin1String("isSecret")));
        field.required = true;
        field.type = QStringLiteral("string");
        request.fields.append(field);
    }
    return request;
}

QList<AgentChatQuestionField::Option> choices(const QJsonObject& schema) {
    QList<AgentChatQuestionField::Option> options;
    const QStringList values = textList(schema.value(QLatin1String("enum"))).value_or(QStringList());
    const QStringList names = textList(schema.value(QLatin1String("enumNames"))).value_or(QStringList());
    for (qsizetype i = 0; i < values.size(); ++i)
        options.append({values[i], i < names.size() ? names[i] : values[i], QString()});
    const QLatin1String alternativesKey(schema.contains(QLatin1String("oneOf")) ? "oneOf" : "anyOf");
    for (const QJsonObject& alternative : objectList(schema.value(alternativesKey)).value_or(QList<QJsonObject>())) {
        const auto constant = text(alternative.value(QLatin1String("const")));
        if (!constant) continue;
        options.append({*constant, text(alternative.value(QLatin1String("title"))).value_or(*constant), QString()});
    }
    return options;
}

AgentChatQuestionField formField(const QString& name, const QJsonObject& property, const QSet<QString>& required) {
    AgentChatQuestionField field;
    field.id = name;
    field.type = text(property.value(QLatin1String("type"))).value_or(QStringLiteral("string"));
    field.multiple = field.type == QLatin1String("array");
    QJsonObject choiceSchema = property;
    if (field.multiple) {
        const QJsonValue items = property.value(QLatin1String("items"));
        choiceSchema = items.isObject() ? items.toObject() : QJsonObject();
    }
    field.options = choices(choiceSchema);
    if (field.type == QLatin1String("boolean"))
        field.options = {{QStringLiteral("true"), QStringLiteral("Yes"), QString()},
                         {QStringLiteral("false"), QStringLiteral("No"), QString()}};
    field.title = text(property.value(QLatin1String("title"))).value_or(name);
    field.detail = text(property.value(QLatin1String("description"))).value_or(QString());
    field.allowsOther = field.options.isEmpty();
    field.secret = property.value(QLatin1String("format")) == QJsonValue(QStringLiteral("password"));
    field.required = required.contains(name);
    return field;
}

AgentChatQuestionRequest formRequest(const QString& id, const QString& method, const QJsonObject& params) {
    const QJsonValue requested = params.value(QLatin1String("requestedSchema"));
    const QJsonObject schema = requested.isObject() ? requested.toObject() : QJsonObject();
    const QStringList requiredNames = textList(schema.value(QLatin1String("required"))).value_or(QStringList());
    const QSet<QString> required(requiredNames.begin(), requiredNames.end());
    const auto properties = objectMap(schema.value(QLatin1String("properties"))).value_or(QMap<QString, QJsonObject>());
    QStringList names = properties.keys();
    std::ranges::sort(names, namedBefore);

    AgentChatQuestionRequest request;
    request.id = id;
    request.method = method;
    for (const QString& name : names) request.fields.append(formField(name, properties.value(name), required));
    if (request.fields.isEmpty() && params.value(QLatin1String("mode")) != QJsonValue(QStringLiteral("url"))) {
        AgentChatQuestionField fallback;
        fallback.id = kFallbackFieldID;
        fallback.title = QStringLiteral("Response (JSON)");
        fallback.detail = QStringLiteral("Enter the requested structured response.");
        fallback.allowsOther = true;
        fallback.required = true;
        fallback.type = QStringLiteral("json");
        request.fields.append(fallback);
    }
    request.title =
        text(params.value(QLatin1String("message"))).value_or(QStringLiteral("Connected tool needs your input"));
    request.url = text(params.value(QLatin1String("url")));
    request.schemaJSON = AgentChatProtocolSupport::jsonLine(schema);
    return request;
}

std::expected<QJsonObject, InvalidAnswer> codexResponse(const AgentChatQuestionRequest& request, const Answers& answers,
                                                        bool cancelled) {
    QJsonObject collected;
    if (!cancelled) {
        for (const AgentChatQuestionField& field : request.fields) {
            const QStringList given = answers.value(field.id);
            const bool blank = given.isEmpty() || std::ranges::any_of(given, [](const QString& answer) {
                                   return answer.trimmed().isEmpty();
                               });
            if (blank)
                return std::unexpected(
                    invalid(QStringLiteral("Answer ") + quoted(field.title) + QStringLiteral(" first.")));
            if (!field.options.isEmpty() && !field.allowsOther) {
                const bool offered = std::ranges::all_of(given, [&](const QString& answer) {
                    return std::ranges::any_of(field.options, [&](const auto& option) { return option.id == answer; });
                });
                if (!offered)
                    return std::unexpected(
                        invalid(QStringLiteral("Choose one of the options for ") + quoted(field.title) + u'.'));
            }
            QJsonObject entry;
            entry.insert(QStringLiteral("answers"), QJsonArray::fromStringList(given));
            collected.insert(field.id, entry);
        }
    }
    QJsonObject result;
    result.insert(QStringLiteral("answers"), collected);
    return result;
}

// A JSON text of any value, a bare scalar too.
std::optional<QJsonValue> parsedValue(const QString& answer) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson((u'[' + answer + u']').toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

Checked validate(const QJsonValue& value, const QJsonObject& schema, const QString& name);

Checked validateObject(const QJsonValue& value, const QJsonObject& schema, const QString& name) {
    if (!value.isObject()) return std::unexpected(invalid(name, QStringLiteral("expected an object.")));
    const QJsonObject object = value.toObject();
    for (const QString& key : textList(schema.value(QLatin1String("required"))).value_or(QStringList()))
        if (!object.contains(key)) return std::unexpected(invalid(name, quoted(key) + QStringLiteral(" is required.")));
    const auto properties = objectMap(schema.value(QLatin1String("properties"))).value_or(QMap<QString, QJsonObject>());
    const bool closed = schema.value(QLatin1String("additionalProperties")) == QJsonValue(false);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (properties.contains(it.key())) {
            if (auto checked = validate(it.value(), properties.value(it.key()), it.key()); !checked) return checked;
        } else if (closed) {
            return std::unexpected(invalid(name, QStringLiteral("unexpected field ") + quoted(it.key()) + u'.'));
        }
    }
    return {};
}

Checked validateArray(const QJsonValue& value, const QJsonObject& schema, const QString& name) {
    if (!value.isArray()) return std::unexpected(invalid(name, QStringLiteral("expected an array.")));
    const QJsonArray array = value.toArray();
    if (const auto least = wholeNumber(schema.value(QLatin1String("minItems"))); least && array.size() < *least)
        return std::unexpected(invalid(name, QStringLiteral("select at least %1.").arg(*least)));
    if (const auto most = wholeNumber(schema.value(QLatin1String("maxItems"))); most && array.size() > *most)
        return std::unexpected(invalid(name, QStringLiteral("select at most %1.").arg(*most)));
    if (const QJsonValue items = schema.value(QLatin1String("items")); items.isObject())
        for (const QJsonValue element : array)
            if (auto checked = validate(element, items.toObject(), name); !checked) return checked;
    return {};
}

const QRegularExpression kDate(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
const QRegularExpression kDateTime(
    QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(Z|[+-]([0-9]{2}):([0-9]{2}))$"));

bool isDate(const QRegularExpressionMatch& match) {
    return QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()).isValid();
}

bool isDateTime(const QString& answer) {
    const QRegularExpressionMatch match = kDateTime.match(answer);
    if (!match.hasMatch() || !isDate(match)) return false;
    if (!QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt()).isValid()) return false;
    return match.captured(7) == QLatin1String("Z") ||
           (match.captured(8).toInt() < 24 && match.captured(9).toInt() < 60);
}

std::optional<QString> formatDetail(const QString& format, const QString& answer) {
    if (format == QLatin1String("uri")) {
        const QUrl url(answer, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) return QStringLiteral("enter a complete URL.");
    } else if (format == QLatin1String("email")) {
        if (!answer.contains(u'@') || std::ranges::any_of(answer, [](QChar c) { return c.isSpace(); }))
            return QStringLiteral("enter an email address.");
    } else if (format == QLatin1String("date")) {
        const QRegularExpressionMatch match = kDate.match(answer);
        if (!match.hasMatch() || !isDate(match)) return QStringLiteral("enter a date as YYYY-MM-DD.");
    } else if (format == QLatin1String("date-time")) {
        if (!isDateTime(answer)) return QStringLiteral("enter an ISO 8601 timestamp.");
    }
    return std::nullopt;
}

Checked validateString(const QJsonValue& value, const QJsonObject& schema, const QString& name) {
    if (!value.isString()) return std::unexpected(invalid(name, QStringLiteral("expected text.")));
    const QString answer = value.toString();
    const qsizetype length = UnicodeText::characterCount(answer);
    if (const auto least = wholeNumber(schema.value(QLatin1String("minLength"))); least && length < *least)
        return std::unexpected(invalid(name, QStringLiteral("enter at least %1 characters.").arg(*least)));
    if (const auto most = wholeNumber(schema.value(QLatin1String("maxLength"))); most && length > *most)
        return std::unexpected(invalid(name, QStringLiteral("enter at most %1 characters.").arg(*most)));
    if (const auto format = text(schema.value(QLatin1String("format"))))
        if (const auto detail = formatDetail(*format, answer)) return std::unexpected(invalid(name, *detail));
    return {};
}

Checked validateNumber(const QJsonValue& value, const QJsonObject& schema, const QString& name, bool integer) {
    if (!value.isDouble()) return std::unexpected(invalid(name, QStringLiteral("expected a number.")));
    const double number = value.toDouble();
    const bool whole = value.toVariant().typeId() == QMetaType::LongLong || isWholeInRange(number);
    if (!std::isfinite(number) || (integer && !whole))
        return std::unexpected(invalid(name, QStringLiteral("invalid number.")));
    if (const QJsonValue minimum = schema.value(QLatin1String("minimum"));
        minimum.isDouble() && number < minimum.toDouble())
        return std::unexpected(invalid(name, QStringLiteral("minimum is ") + boundText(minimum.toDouble()) + u'.'));
    if (const QJsonValue maximum = schema.value(QLatin1String("maximum"));
        maximum.isDouble() && number > maximum.toDouble())
        return std::unexpected(invalid(name, QStringLiteral("maximum is ") + boundText(maximum.toDouble()) + u'.'));
    return {};
}

// "oneOf" wants exactly one member to pass, "anyOf" at least one.
Checked validateAlternatives(const QJsonValue& value, const QJsonObject& schema, const QString& name, const char* key,
                             bool exactlyOne) {
    const auto members = objectList(schema.value(QLatin1String(key)));
    if (!members || members->isEmpty()) return {};
    const auto passing = std::ranges::count_if(
        *members, [&](const QJsonObject& member) { return validate(value, member, name).has_value(); });
    if (passing == 0 || (exactlyOne && passing != 1))
        return std::unexpected(invalid(name, QStringLiteral("does not match the requested format.")));
    return {};
}

Checked validate(const QJsonValue& value, const QJsonObject& schema, const QString& name) {
    if (const auto values = textList(schema.value(QLatin1String("enum"))); values && value.isString())
        if (!values->contains(value.toString()))
            return std::unexpected(invalid(name, QStringLiteral("choose an available option.")));
    if (const auto constant = text(schema.value(QLatin1String("const"))))
        if (!value.isString() || value.toString() != *constant)
            return std::unexpected(invalid(name, QStringLiteral("invalid option.")));
    if (auto checked = validateAlternatives(value, schema, name, "oneOf", true); !checked) return checked;
    if (auto checked = validateAlternatives(value, schema, name, "anyOf", false); !checked) return checked;
    const QString type = text(schema.value(QLatin1String("type"))).value_or(QString());
    if (type == QLatin1String("object")) return validateObject(value, schema, name);
    if (type == QLatin1String("array")) return validateArray(value, schema, name);
    if (type == QLatin1String("string")) return validateString(value, schema, name);
    if (type == QLatin1String("number") || type == QLatin1String("integer"))
        return validateNumber(value, schema, name, type == QLatin1String("integer"));
    if (type == QLatin1String("boolean") && !value.isBool())
        return std::unexpected(invalid(name, QStringLiteral("expected Yes or No.")));
    return {};
}

// One field's answer into `content`; a blank optional field adds nothing.
Checked collect(const AgentChatQuestionField& field, const QStringList& given, QJsonObject& content) {
    const QString first = given.isEmpty() ? QString() : given.first();
    if (first.isEmpty()) {
        if (field.required)
            return std::unexpected(
                invalid(QStringLiteral("Answer ") + quoted(field.title) + QStringLiteral(" first.")));
        return {};
    }
    const QString& type = field.type;
    if (type == QLatin1String("boolean")) {
        if (first != QLatin1String("true") && first != QLatin1String("false"))
            return std::unexpected(invalid(QStringLiteral("Choose Yes or No for ") + quoted(field.title) + u'.'));
        content.insert(field.id, first == QLatin1String("true"));
    } else if (type == QLatin1String("number") || type == QLatin1String("integer")) {
        // Read in the C locale, whole text only; never NaN or infinite.
        const auto number = AgentChatProtocolSupport::double_(QJsonValue(first));
        if (!number || (type == QLatin1String("integer") && !isWholeInRange(*number)))
            return std::unexpected(invalid(QStringLiteral("Enter a valid ") + type + QStringLiteral(" for ") +
                                           quoted(field.title) + u'.'));
        content.insert(field.id, *number);
    } else if (type == QLatin1String("array") && !field.options.isEmpty()) {
        content.insert(field.id, QJsonArray::fromStringList(given));
    } else if (type == QLatin1String("array") || type == QLatin1String("object") || type == QLatin1String("json")) {
        const auto parsed = parsedValue(first);
        if (!parsed)
            return std::unexpected(invalid(QStringLiteral("Enter valid JSON for ") + quoted(field.title) + u'.'));
        if (field.id == kFallbackFieldID) {
            if (!parsed->isObject())
                return std::unexpected(invalid(QStringLiteral("The response must be a JSON object.")));
            content = parsed->toObject();
        } else {
            content.insert(field.id, *parsed);
        }
    } else {
        content.insert(field.id, first);
    }
    return {};
}

QJsonObject action(const char* name) {
    QJsonObject result;
    result.insert(QStringLiteral("action"), QLatin1String(name));
    return result;
}

std::expected<QJsonObject, InvalidAnswer> formResponse(const AgentChatQuestionRequest& request, const Answers& answers,
                                                       bool cancelled) {
    if (cancelled) return action("cancel");
    if (request.url) return action("accept");
    QJsonObject content;
    for (const AgentChatQuestionField& field : request.fields)
        if (auto collected = collect(field, answers.value(field.id), content); !collected)
            return std::unexpected(collected.error());
    if (request.schemaJSON) {
        const QJsonDocument schema = QJsonDocument::fromJson(request.schemaJSON->toUtf8());
        if (schema.isObject())
            if (auto checked = validate(content, schema.object(), QStringLiteral("Response")); !checked)
                return std::unexpected(checked.error());
    }
    QJsonObject result = action("accept");
    result.insert(QStringLiteral("content"), content);
    return result;
}

}  // namespace

AgentChatQuestionRequest AgentChatQuestionPolicy::request(const QString& id, const QString& method,
                                                          const QJsonObject& params) {
    if (method == kCodexQuestions) return codexRequest(id, method, params);
    return formRequest(id, method, params);
}

std::expected<QJsonObject, InvalidAnswer> AgentChatQuestionPolicy::response(const AgentChatQuestionRequest& request,
                                                                            const Answers& answers, bool cancelled) {
    if (request.method == kCodexQuestions) return codexResponse(request, answers, cancelled);
    return formResponse(request, answers, cancelled);
}

QString AgentChatQuestionPolicy::describe(const InvalidAnswer& error) { return error.text(); }

}  // namespace qm
