#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <locale.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

// 2^63: the doubles at or beyond it do not fit a signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<std::int64_t> integralNumber(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number)) return std::nullopt;
    const double truncated = std::trunc(number);
    if (truncated < -kTwoTo63 || truncated >= kTwoTo63) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

QString numberText(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return QString::number(variant.toLongLong());
    const double number = value.toDouble();
    if (std::isfinite(number) && std::trunc(number) == number && number >= -kTwoTo63 && number < kTwoTo63)
        return QString::number(static_cast<std::int64_t>(number));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString cut(const QString& text, qsizetype limit) {
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    if (boundaries.size() - 1 <= limit) return text;
    return text.left(boundaries[std::max<qsizetype>(limit, 0)]) + u'\u2026';
}

void writeString(QString& out, const QString& text) {
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'/': out += QStringLiteral("\\/"); break;
        case u'\b': out += QStringLiteral("\\b"); break;
        case u'\f': out += QStringLiteral("\\f"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
}

void writeValue(QString& out, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::ranges::sort(keys);
        out += u'{';
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i > 0) out += u',';
            writeString(out, keys[i]);
            out += u':';
            writeValue(out, object.value(keys[i]));
        }
        out += u'}';
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += u'[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0) out += u',';
            writeValue(out, array.at(i));
        }
        out += u']';
        return;
    }
    case QJsonValue::String: writeString(out, value.toString()); return;
    case QJsonValue::Double:
        if (!std::isfinite(value.toDouble())) {
            out += QStringLiteral("null");
        } else {
            out += numberText(value);
        }
        return;
    case QJsonValue::Bool: out += value.toBool() ? QStringLiteral("true") : QStringLiteral("false"); return;
    default: out += QStringLiteral("null"); return;
    }
}

// The first line of a title value: up to a line feed that is not part of a CR LF, with
// empty lines at the start passed over; a value of line feeds only is used whole.
QString firstLine(const QString& text) {
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool lineEnd = i == text.size() || (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'));
        if (!lineEnd) continue;
        if (i > start) return text.mid(start, i - start);
        start = i + 1;
    }
    return text;
}

bool containsAny(const QString& name, std::initializer_list<const char*> words) {
    return std::ranges::any_of(words, [&](const char* word) { return name.contains(QLatin1String(word)); });
}

}  // namespace

std::optional<QString> AgentChatProtocolSupport::string(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double:
        if (!std::isfinite(value.toDouble())) return std::nullopt;
        return numberText(value);
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> AgentChatProtocolSupport::int_(const QJsonValue& value) {
    if (value.isDouble()) return integralNumber(value);
    if (value.isBool()) return value.toBool() ? 1 : 0;
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    qsizetype digits = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (digits == text.size()) return std::nullopt;
    for (qsizetype i = digits; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    const QByteArray latin = text.mid(text.startsWith(u'+') ? 1 : 0).toLatin1();
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), result);
    if (error != std::errc() || end != latin.constData() + latin.size()) return std::nullopt;
    return result;
}

std::optional<double> AgentChatProtocolSupport::double_(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (value.isBool()) return value.toBool() ? 1.0 : 0.0;
    if (!value.isString()) return std::nullopt;
    const QByteArray bytes = value.toString().toUtf8();
    if (bytes.isEmpty() || bytes.contains('\0')) return std::nullopt;
    if (std::string_view(" \t\n\v\f\r").find(bytes.front()) != std::string_view::npos) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double number = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<QJsonObject> AgentChatProtocolSupport::jsonObject(const QString& line) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u'{')) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QString> AgentChatProtocolSupport::compactJSON(const QJsonValue& value, qsizetype limit) {
    if (!value.isArray() && !value.isObject()) return std::nullopt;
    QString text;
    writeValue(text, value);
    return cut(text, limit);
}

QJsonObject AgentChatProtocolSupport::pair(const QString& key, const QJsonValue& value) {
    QJsonObject object;
    object.insert(key, value);
    return object;
}

QJsonObject AgentChatProtocolSupport::with(QJsonObject object, const QString& key, const QJsonValue& value) {
    object.insert(key, value);
    return object;
}

QString AgentChatProtocolSupport::jsonLine(const QJsonObject& object) {
    QString text;
    writeValue(text, object);
    return text;
}

namespace {

// A scalar as a QJsonValue; an array or object, which no scalar reader takes, as undefined.
QJsonValue scalar(const AgentChatJsonValue& value) {
    return value.isArray() || value.isObject() ? QJsonValue(QJsonValue::Undefined) : value.toJsonValue();
}

}  // namespace

// Strings and whole numbers, most of what is read, are read straight from the tree; the
// rest as their QJsonValue reads.
// A member that is missing or null, which the parsers ask about often, is absent to each.
std::optional<QString> AgentChatProtocolSupport::string(const AgentChatJsonValue& value) {
    if (value.isString()) return value.toString();
    if (const auto whole = value.toInteger()) return QString::number(*whole);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return string(scalar(value));
}

std::optional<std::int64_t> AgentChatProtocolSupport::int_(const AgentChatJsonValue& value) {
    if (const auto whole = value.toInteger()) return whole;
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return int_(scalar(value));
}

std::optional<double> AgentChatProtocolSupport::double_(const AgentChatJsonValue& value) {
    if (const auto whole = value.toInteger()) return double(*whole);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return double_(scalar(value));
}

bool AgentChatProtocolSupport::equals(const QJsonValue& value, QLatin1StringView text) {
    return value.isString() && value.toString() == text;
}

bool AgentChatProtocolSupport::equals(const AgentChatJsonValue& value, QLatin1StringView text) {
    return value.equals(text);
}

std::optional<QString> AgentChatProtocolSupport::stringMember(const AgentChatJsonObject& object, const char* key) {
    const AgentChatJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<AgentChatJsonObject> AgentChatProtocolSupport::objectMember(const AgentChatJsonObject& object,
                                                                          const char* key) {
    const AgentChatJsonValue value = object.value(QLatin1String(key));
    return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
}

std::optional<QList<AgentChatJsonObject>> AgentChatProtocolSupport::objectArrayMember(const AgentChatJsonObject& object,
                                                                                      const char* key) {
    const AgentChatJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray()) return std::nullopt;
    QList<AgentChatJsonObject> objects;
    for (const AgentChatJsonValue& element : value.elements()) {
        if (!element.isObject()) return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

std::optional<QStringList> AgentChatProtocolSupport::stringArrayMember(const AgentChatJsonObject& object,
                                                                       const char* key) {
    const AgentChatJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray()) return std::nullopt;
    QStringList strings;
    for (const AgentChatJsonValue& element : value.elements()) {
        if (!element.isString()) return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<QString> AgentChatProtocolSupport::textMember(const AgentChatJsonObject& object, const char* key) {
    return string(object.value(QLatin1String(key)));
}

std::optional<std::int64_t> AgentChatProtocolSupport::integerMember(const AgentChatJsonObject& object,
                                                                    const char* key) {
    return int_(object.value(QLatin1String(key)));
}

std::optional<double> AgentChatProtocolSupport::numberMember(const AgentChatJsonObject& object, const char* key) {
    return double_(object.value(QLatin1String(key)));
}

AgentToolKind AgentChatProtocolSupport::toolKind(const QString& name) {
    const QString lower = name.toLower();
    if (containsAny(lower, {"bash", "shell", "command", "exec", "powershell"}) || lower == QLatin1String("terminal"))
        return AgentToolKind::command;
    if (containsAny(lower, {"edit", "write", "patch", "replace", "create_file", "notebook", "delete", "move"}))
        return AgentToolKind::edit;
    if (containsAny(lower, {"read", "cat", "view", "open"})) return AgentToolKind::read;
    if (containsAny(lower, {"grep", "glob", "search", "find", "ls", "list"})) return AgentToolKind::search;
    if (containsAny(lower, {"web", "fetch", "http", "browser"})) return AgentToolKind::web;
    if (containsAny(lower, {"task", "agent", "subagent"})) return AgentToolKind::task;
    if (lower.startsWith(QLatin1String("mcp"))) return AgentToolKind::mcp;
    return AgentToolKind::other;
}

namespace {

// The input's first telling string member as the agent sent it.
std::optional<QString> tellingMember(const QJsonObject& input) {
    for (const char* key : {"command", "cmd", "file_path", "path", "filePath", "notebook_path", "pattern", "query",
                            "url", "glob_pattern", "description", "prompt", "target_file"}) {
        const QJsonValue member = input.value(QLatin1String(key));
        if (member.isString() && !member.toString().isEmpty()) return member.toString();
    }
    return std::nullopt;
}

// A command given as an array of words, joined by spaces.
std::optional<QString> commandWords(const QJsonObject& input) {
    const QJsonValue command = input.value(QLatin1String("command"));
    if (!command.isArray()) return std::nullopt;
    QStringList words;
    for (const QJsonValue& word : command.toArray()) {
        if (!word.isString()) return std::nullopt;
        words.append(word.toString());
    }
    return words.join(u' ');
}

}  // namespace

QString AgentChatProtocolSupport::toolTitle(const QString& name, const std::optional<QJsonObject>& input) {
    if (!input) return name;
    if (const auto member = tellingMember(*input)) {
        const QString line = firstLine(*member);
        return UnicodeText::characterCount(line) <= 160 ? line : cut(line, 159);
    }
    return commandWords(*input).value_or(name);
}

QString AgentChatProtocolSupport::toolSubject(const QString& name, const std::optional<QJsonObject>& input) {
    if (!input) return name;
    if (const auto member = tellingMember(*input)) return *member;
    return commandWords(*input).value_or(name);
}

std::optional<QString> AgentChatProtocolSupport::stringMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QJsonObject> AgentChatProtocolSupport::objectMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isObject()) return std::nullopt;
    return value.toObject();
}

std::optional<QList<QJsonObject>> AgentChatProtocolSupport::objectArrayMember(const QJsonObject& object,
                                                                              const char* key) {
    return objectArray(object.value(QLatin1String(key)));
}

std::optional<QList<QJsonObject>> AgentChatProtocolSupport::objectArray(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject()) return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

std::optional<QStringList> AgentChatProtocolSupport::stringArrayMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray()) return std::nullopt;
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<QString> AgentChatProtocolSupport::textMember(const QJsonObject& object, const char* key) {
    return string(object.value(QLatin1String(key)));
}

std::optional<std::int64_t> AgentChatProtocolSupport::integerMember(const QJsonObject& object, const char* key) {
    return int_(object.value(QLatin1String(key)));
}

std::optional<double> AgentChatProtocolSupport::numberMember(const QJsonObject& object, const char* key) {
    return double_(object.value(QLatin1String(key)));
}

std::optional<QString> AgentChatProtocolSupport::visibleReplayText(const QString& text) {
    if (text.trimmed().startsWith(QLatin1String("<session_context>"))) return std::nullopt;
    static const QRegularExpression marker(QStringLiteral(R"(\[Function (?:Call|Response): [^\]\n]*\])"));
    QString visible = QString(text).remove(marker);
    if (visible.trimmed().isEmpty()) return std::nullopt;
    return visible;
}

}  // namespace qm
