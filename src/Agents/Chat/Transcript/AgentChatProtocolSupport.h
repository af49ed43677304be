#pragma once

#include <cstdint>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatBlock.h"

namespace qm {

class AgentChatJsonObject;
class AgentChatJsonValue;

// Lenient readers of agent protocol JSON, shared by every parser and adapter. A missing
// member is passed as an undefined value and counts as absent, like null; booleans count
// as the numbers 1 and 0. Nothing here fails loudly. Any thread.
namespace AgentChatProtocolSupport {

// A string as it is; a number as its decimal text (a non-finite one is absent).
std::optional<QString> string(const QJsonValue& value);
// A number truncated toward zero, or a string of base-10 digits with an optional sign.
// Non-finite numbers and values beyond 64 bits are absent.
std::optional<std::int64_t> int_(const QJsonValue& value);
// A number, or a string the C library reads whole in the "C" locale; never non-finite.
std::optional<double> double_(const QJsonValue& value);
// One output line as a JSON object; none for anything else (a top-level array included).
std::optional<QJsonObject> jsonObject(const QString& line);
// An array or object as compact JSON with sorted keys and "\/" for each slash, cut to
// `limit` characters plus "…".
std::optional<QString> compactJSON(const QJsonValue& value, qsizetype limit);
// An object as one line of an agent's input: compact JSON written as compactJSON writes
// it, never cut. A non-finite number, which JSON cannot carry, counts as absent: null.
QString jsonLine(const QJsonObject& object);
// Builders for the messages written to an agent, for use where initializer lists can't go:
// GCC 12 miscompiles them inside coroutines.
QJsonObject pair(const QString& key, const QJsonValue& value);
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value);
// Strict member readers: the member when it has that JSON type, else none; an array with
// one element of another type is none as a whole.
std::optional<QString> stringMember(const QJsonObject& object, const char* key);
std::optional<QJsonObject> objectMember(const QJsonObject& object, const char* key);
std::optional<QList<QJsonObject>> objectArrayMember(const QJsonObject& object, const char* key);
std::optional<QStringList> stringArrayMember(const QJsonObject& object, const char* key);
// An array whose every element is an object; one stray element makes it missing.
std::optional<QList<QJsonObject>> objectArray(const QJsonValue& value);
// Lenient member readers: `string`, `int_` and `double_` of the member.
std::optional<QString> textMember(const QJsonObject& object, const char* key);
std::optional<std::int64_t> integerMember(const QJsonObject& object, const char* key);
std::optional<double> numberMember(const QJsonObject& object, const char* key);
// The same readers over a line read by simdjson, with the same results.
std::optional<QString> string(const AgentChatJsonValue& value);
std::optional<std::int64_t> int_(const AgentChatJsonValue& value);
std::optional<double> double_(const AgentChatJsonValue& value);
std::optional<QString> stringMember(const AgentChatJsonObject& object, const char* key);
std::optional<AgentChatJsonObject> objectMember(const AgentChatJsonObject& object, const char* key);
std::optional<QList<AgentChatJsonObject>> objectArrayMember(const AgentChatJsonObject& object, const char* key);
std::optional<QStringList> stringArrayMember(const AgentChatJsonObject& object, const char* key);
std::optional<QString> textMember(const AgentChatJsonObject& object, const char* key);
std::optional<std::int64_t> integerMember(const AgentChatJsonObject& object, const char* key);
std::optional<double> numberMember(const AgentChatJsonObject& object, const char* key);
// A value that is a string equal to `text` (ASCII), compared without a copy where it can be.
bool equals(const QJsonValue& value, QLatin1StringView text);
bool equals(const AgentChatJsonValue& value, QLatin1StringView text);
AgentToolKind toolKind(const QString& name);
// A one-line title from the input's first telling member, else the name.
QString toolTitle(const QString& name, const std::optional<QJsonObject>& input);
// What the same member asks for, whole: every line and character as the agent sent it, for
// a permission request, where the answer approves all of it.
QString toolSubject(const QString& name, const std::optional<QJsonObject>& input);
// The text a message of a reloaded conversation shows once the agent's internal parts are
// gone: Gemini CLI keeps the context it set up for its model as a first prompt and its
// tool exchanges as "[Function Call: …]" markers. None for a message that is only those.
std::optional<QString> visibleReplayText(const QString& text);

}  // namespace AgentChatProtocolSupport

}  // namespace qm
