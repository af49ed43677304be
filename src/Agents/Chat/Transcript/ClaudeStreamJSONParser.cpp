#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

#include "Agents/Chat/Transcript/AgentChatDiffFormatter.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {

constexpr double kInt64Bound = 9223372036854775808.0;
// The most lines a synthesised diff shows.
constexpr qsizetype kDiffLines = 120;

using AgentChatProtocolSupport::objectArrayMember;
using AgentChatProtocolSupport::objectMember;
using AgentChatProtocolSupport::stringArrayMember;
using AgentChatProtocolSupport::stringMember;

// What the answer to a permission request approves, whole.
QString permissionSubject(const QString& name, const std::optional<QJsonObject>& input) {
    if (input && name == QLatin1String("Edit"))
        if (auto edit = ClaudeStreamJSONParser::editSubject(*input, std::nullopt)) return *edit;
    return AgentChatProtocolSupport::toolSubject(name, input);
}

template <class Object>
bool isTrue(const Object& object, const char* key) {
    const auto value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

template <class Object>
std::optional<QString> text(const Object& object, const char* key) {
    return P::textMember(object, key);
}

template <class Object>
std::optional<std::int64_t> integer(const Object& object, const char* key) {
    return P::integerMember(object, key);
}

template <class Object>
std::optional<double> number(const Object& object, const char* key) {
    return P::numberMember(object, key);
}

// A content block's id, "<message id>#<index>", made in one allocation: the streamed
// deltas make one each.
QString blockIDOf(const QString& messageID, std::int64_t index) {
    std::array<char, 24> digits{};
    const auto written =
        std::size_t(std::to_chars(digits.data(), digits.data() + digits.size(), index).ptr - digits.data());
    QString id(messageID.size() + 1 + qsizetype(written), Qt::Uninitialized);
    QChar* out = id.data();
    std::copy(messageID.cbegin(), messageID.cend(), out);
    out += messageID.size();
    *out++ = u'#';
    for (std::size_t i = 0; i < written; ++i) *out++ = QLatin1Char(digits[i]);
    return id;
}

QString firstCharacters(const QString& value, qsizetype limit) {
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(value);
    if (boundaries.size() - 1 <= limit) return value;
    return value.left(boundaries[limit]);
}

// A tool result's "content": a string, or the "text" strings of its parts joined by
// line feeds.
template <class Object>
std::optional<QString> toolResultOutput(const Object& element, qsizetype limit) {
    std::optional<QString> output = stringMember(element, "content");
    if (!output) {
        if (const auto parts = objectArrayMember(element, "content")) {
            QStringList texts;
            for (const Object& part : *parts)
                if (const auto partText = stringMember(part, "text")) texts.append(*partText);
            output = texts.join(u'\n');
        }
    }
    if (output) output = firstCharacters(*output, limit);
    return output;
}

// A tool result block as the update of its call, live or replayed; none without the call's id.
template <class Object>
std::optional<E::ToolCallUpdated> toolResultUpdate(const Object& element, qsizetype limit,
                                                   std::optional<AgentChatTimestamp> finishedAt) {
    const auto toolID = text(element, "tool_use_id");
    if (!toolID) return std::nullopt;
    return E::ToolCallUpdated{
        .id = *toolID,
        .status = isTrue(element, "is_error") ? AgentToolCallStatus::failed : AgentToolCallStatus::succeeded,
        .output = toolResultOutput(element, limit),
        .appendOutput = false,
        .diff = std::nullopt,
        .title = std::nullopt,
        .finishedAt = finishedAt};
}

// Claude Code writes "[Request interrupted by user]" (or "... for tool use]") as a user
// message when a turn is stopped: the user never typed it.
bool isInterruptionMarker(const QString& body) {
    const QString trimmed = body.trimmed();
    return trimmed.startsWith(QLatin1String("[Request interrupted by user")) && trimmed.endsWith(u']');
}

// The reply Claude Code makes up itself for a resumed conversation that ended on an
// interruption; no model said it.
template <class Object>
bool isNoResponseReply(const Object& message) {
    if (!P::equals(message.value(QLatin1String("model")), QLatin1String("<synthetic>"))) return false;
    const auto content = objectArrayMember(message, "content");
    if (!content || content->size() != 1) return false;
    const Object& element = content->first();
    return stringMember(element, "type") == QStringLiteral("text") &&
           stringMember(element, "text").value_or(QString()).trimmed() == QLatin1String("No response requested.");
}

// A tool's input as the shared readers of tool inputs take it.
const std::optional<QJsonObject>& toolInput(const std::optional<QJsonObject>& input) { return input; }
std::optional<QJsonObject> toolInput(const std::optional<AgentChatJsonObject>& input) {
    if (!input) return std::nullopt;
    return input->toJsonObject();
}

// The value under an object's first key, in the order a QJsonObject keeps its keys.
QJsonValue firstValue(const QJsonObject& object) { return object.begin().value(); }
AgentChatJsonValue firstValue(const AgentChatJsonObject& object) { return object.firstValue(); }

}  // namespace

QList<AgentChatEvent> ClaudeStreamJSONParser::events(const QJsonObject& record, AgentChatTimestamp now) {
    return recordEvents(record, now);
}

QList<AgentChatEvent> ClaudeStreamJSONParser::events(const AgentChatJsonObject& record, AgentChatTimestamp now) {
    return recordEvents(record, now);
}

template <class Object>
QList<AgentChatEvent> ClaudeStreamJSONParser::recordEvents(const Object& record, AgentChatTimestamp now) {
    const auto type = record.value(QLatin1String("type"));
    if (!type.isString()) return {};
    if (P::equals(type, QLatin1String("system"))) return systemEvents(record);
    if (P::equals(type, QLatin1String("stream_event"))) return streamEvents(record, now);
    if (P::equals(type, QLatin1String("assistant"))) return assistantEvents(record, now);
    if (P::equals(type, QLatin1String("result"))) return resultEvents(record);

    if (P::equals(type, QLatin1String("user"))) {
        const auto message = objectMember(record, "message");
        if (!message) return {};
        const auto userMessage = [&](const QString& body) -> QList<AgentChatEvent> {
            const QString id = text(record, "uuid").value_or(QStringLiteral("user-") + agentChatSeconds(now));
            return agentChatEvents(E::UserMessage{id, body, {}});
        };
        if (const auto content = objectArrayMember(*message, "content")) {
            QList<AgentChatEvent> updates;
            QStringList texts;
            for (const Object& element : *content) {
                const auto elementType = element.value(QLatin1String("type"));
                if (P::equals(elementType, QLatin1String("text"))) {
                    if (const auto part = stringMember(element, "text")) texts.append(*part);
                }
                if (!P::equals(elementType, QLatin1String("tool_result"))) continue;
                if (auto update = toolResultUpdate(element, toolOutputLimit, std::nullopt))
                    updates.append(std::move(*update));
            }
            if (!updates.isEmpty()) return updates;
            if (isTrue(record, "isReplay")) return {};
            const QString body = texts.join(u'\n');
            if (body.isEmpty() || isInterruptionMarker(body)) return {};
            return userMessage(body);
        }
        if (isTrue(record, "isReplay")) return {};
        const auto content = stringMember(*message, "content");
        if (!content || content->isEmpty() || isInterruptionMarker(*content)) return {};
        return userMessage(*content);
    }

    if (P::equals(type, QLatin1String("control_request"))) {
        const auto requestID = text(record, "request_id");
        const auto request = objectMember(record, "request");
        if (!requestID || !request || stringMember(*request, "subtype") != QStringLiteral("can_use_tool")) return {};
        const QString name =
            text(*request, "display_name").value_or(text(*request, "tool_name").value_or(QStringLiteral("Tool")));
        const auto input = objectMember(*request, "input");
        QList<AgentPermissionOption> options{
            {QStringLiteral("allow"), QStringLiteral("Allow once"), AgentPermissionOptionKind::allowOnce}};
        if (const auto suggestions = objectArrayMember(*request, "permission_suggestions");
            suggestions && !suggestions->isEmpty())
            options.append({QStringLiteral("allow_suggest"), QStringLiteral("Allow for session"),
                            AgentPermissionOptionKind::allowAlways});
        options.append({QStringLiteral("deny"), QStringLiteral("Deny"), AgentPermissionOptionKind::rejectOnce});
        return agentChatEvents(E::PermissionRequested{
            currentMessageID, AgentPermissionRequest{.id = *requestID,
                                                     .title = name,
                                                     .detail = permissionSubject(name, toolInput(input)),
                                                     .description = text(*request, "description"),
                                                     .options = options,
                                                     .toolCallID = text(*request, "tool_use_id"),
                                                     .requestedAt = now,
                                                     .resolution = std::nullopt,
                                                     .resolvedAt = std::nullopt}});
    }

    if (P::equals(type, QLatin1String("rate_limit_event"))) {
        const auto info = objectMember(record, "rate_limit_info");
        if (!info) return {};
        AgentChatUsage usage;
        const auto windows = objectMember(*info, "unifiedWindows");
        const auto fiveHour = windows ? objectMember(*windows, "five_hour") : std::nullopt;
        if (const auto utilization = fiveHour ? number(*fiveHour, "utilization") : std::nullopt) {
            usage.rateLimitUtilization = utilization;
            usage.rateLimitWindow = QStringLiteral("5h");
            if (const auto resetsAt = number(*fiveHour, "resetsAt"))
                usage.rateLimitResetsAt = agentChatTimestampFromSeconds(*resetsAt);
        } else if (const auto overall = number(*info, "utilization")) {
            usage.rateLimitUtilization = overall;
            usage.rateLimitWindow = text(*info, "rateLimitType");
        } else {
            return {};
        }
        return agentChatEvents(E::Usage{usage});
    }
    return {};
}

template <class Object>
QList<AgentChatEvent> ClaudeStreamJSONParser::systemEvents(const Object& record) const {
    const auto subtype = stringMember(record, "subtype");
    if (!subtype) return {};
    if (*subtype == QLatin1String("init"))
        return agentChatEvents(E::SessionStarted{text(record, "session_id"), text(record, "model")});
    if (*subtype == QLatin1String("status")) {
        const auto status = stringMember(record, "status");
        if (status == QStringLiteral("compacting"))
            return agentChatEvents(E::Activity{AgentChatActivity::of(AgentChatActivity::Kind::compacting)});
        if (status == QStringLiteral("requesting"))
            return agentChatEvents(E::Activity{AgentChatActivity::of(AgentChatActivity::Kind::waiting)});
        return {};
    }
    if (*subtype == QLatin1String("api_retry")) {
        const std::int64_t attempt = std::max<std::int64_t>(1, integer(record, "attempt").value_or(1));
        const std::int64_t maximum = std::max<std::int64_t>(1, integer(record, "max_retries").value_or(1));
        // A delay that is not finite or does not fit counts as absent.
        std::int64_t delay = 0;
        if (const auto milliseconds = number(record, "retry_delay_ms")) {
            const double seconds = std::ceil(*milliseconds / 1000.0);
            if (std::isfinite(seconds) && seconds >= -kInt64Bound && seconds < kInt64Bound)
                delay = std::max<std::int64_t>(0, static_cast<std::int64_t>(seconds));
        }
        return agentChatEvents(
            E::Activity{AgentChatActivity::retrying(attempt, maximum, delay, integer(record, "error_status"))});
    }
    return {};
}

template <class Object>
QList<AgentChatEvent> ClaudeStreamJSONParser::streamEvents(const Object& record, AgentChatTimestamp now) {
    const auto event = objectMember(record, "event");
    if (!event) return {};
    const QString key = text(record, "parent_tool_use_id").value_or(QStringLiteral("root"));
    const auto eventType = event->value(QLatin1String("type"));
    if (!eventType.isString()) return {};
    const auto blockID = blockIDOf;

    if (P::equals(eventType, QLatin1String("message_start"))) {
        const auto message = objectMember(*event, "message");
        const auto id = message ? text(*message, "id") : std::nullopt;
        if (!id) return {};
        streamMessages.insert(key, *id);
        if (key == QLatin1String("root")) currentMessageID = *id;
        messageBlocks.insert(*id, {});
        recentMessageIDs.append(*id);
        if (recentMessageIDs.size() > recentMessageLimit) messageBlocks.remove(recentMessageIDs.takeFirst());
        QList<AgentChatEvent> events{E::TurnStarted{}};
        if (const auto usage = objectMember(*message, "usage"))
            if (auto usageUpdate = usageEvent(*usage)) events.append(std::move(*usageUpdate));
        return events;
    }
    if (P::equals(eventType, QLatin1String("content_block_start"))) {
        const auto index = integer(*event, "index");
        const auto block = objectMember(*event, "content_block");
        const auto messageID = streamMessages.constFind(key);
        if (!index || !block || messageID == streamMessages.constEnd()) return {};
        const QString id = blockID(*messageID, *index);
        const auto blockType = stringMember(*block, "type");
        messageBlocks[*messageID].insert(*index, StreamBlock{blockType.value_or(QStringLiteral("unknown")), false});
        if (!blockType) return {};
        if (*blockType == QLatin1String("thinking"))
            return agentChatEvents(
                E::ThinkingDelta{*messageID, id, stringMember(*block, "thinking").value_or(QString())});
        if (*blockType == QLatin1String("text")) {
            const QString body = stringMember(*block, "text").value_or(QString());
            if (body.isEmpty())
                return agentChatEvents(E::Activity{AgentChatActivity::of(AgentChatActivity::Kind::responding)});
            return agentChatEvents(E::AssistantTextDelta{*messageID, id, body});
        }
        if (*blockType == QLatin1String("tool_use")) {
            const auto toolID = text(*block, "id");
            if (!toolID) return {};
            const QString name = text(*block, "name").value_or(QStringLiteral("Tool"));
            toolCallNames.insert(*toolID, name);
            return agentChatEvents(E::ToolCallStarted{*messageID, AgentToolCall{.id = *toolID,
                                                                                .kind = P::toolKind(name),
                                                                                .title = name,
                                                                                .detail = name,
                                                                                .status = AgentToolCallStatus::pending,
                                                                                .output = std::nullopt,
                                                                                .diff = std::nullopt,
                                                                                .locations = {},
                                                                                .startedAt = now,
                                                                                .finishedAt = std::nullopt}});
        }
        return {};
    }
    if (P::equals(eventType, QLatin1String("content_block_delta"))) {
        const auto index = integer(*event, "index");
        const auto delta = objectMember(*event, "delta");
        const auto messageID = streamMessages.constFind(key);
        if (!index || !delta || messageID == streamMessages.constEnd()) return {};
        const auto deltaType = delta->value(QLatin1String("type"));
        if (P::equals(deltaType, QLatin1String("text_delta"))) {
            auto body = stringMember(*delta, "text");
            if (!body || body->isEmpty()) return {};
            return agentChatEvents(E::AssistantTextDelta{*messageID, blockID(*messageID, *index), std::move(*body)});
        }
        if (P::equals(deltaType, QLatin1String("thinking_delta"))) {
            auto body = stringMember(*delta, "thinking");
            if (!body || body->isEmpty()) return {};
            return agentChatEvents(E::ThinkingDelta{*messageID, blockID(*messageID, *index), std::move(*body)});
        }
        if (P::equals(deltaType, QLatin1String("input_json_delta")))
            return agentChatEvents(E::Activity{AgentChatActivity::of(AgentChatActivity::Kind::tool)});
        return {};
    }
    if (P::equals(eventType, QLatin1String("content_block_stop"))) {
        const auto index = integer(*event, "index");
        const auto messageID = streamMessages.constFind(key);
        if (!index || messageID == streamMessages.constEnd()) return {};
        const auto table = messageBlocks.constFind(*messageID);
        if (table == messageBlocks.constEnd()) return {};
        const auto block = table->constFind(*index);
        if (block == table->constEnd() || block->kind != QLatin1String("thinking")) return {};
        return agentChatEvents(E::ThinkingCompleted{*messageID, blockID(*messageID, *index)});
    }
    if (P::equals(eventType, QLatin1String("message_delta"))) {
        const auto usage = objectMember(*event, "usage");
        if (!usage) return {};
        if (auto usageUpdate = usageEvent(*usage)) return {std::move(*usageUpdate)};
        return {};
    }
    return {};
}

template <class Object>
QList<AgentChatEvent> ClaudeStreamJSONParser::assistantEvents(const Object& record, AgentChatTimestamp now) {
    const auto message = objectMember(record, "message");
    const auto content = message ? objectArrayMember(*message, "content") : std::nullopt;
    if (!content || isNoResponseReply(*message)) return {};
    const QString messageID = text(*message, "id").value_or(currentMessageID.value_or(QStringLiteral("assistant")));
    if (const auto uuid = text(record, "uuid")) {
        if (seenAssistantRecords.contains(*uuid)) return {};
        seenAssistantRecords.append(*uuid);
        if (seenAssistantRecords.size() > seenRecordLimit) seenAssistantRecords.removeFirst();
    }
    QList<AgentChatEvent> events;
    // Claude Code names the messages it writes itself (a login or API error) "<synthetic>":
    // no model answered them, and the one in use stays.
    if (const auto model = text(*message, "model"); model && *model != u"<synthetic>")
        events.append(E::ModelChanged{model});
    for (qsizetype position = 0; position < content->size(); ++position) {
        const Object& element = (*content)[position];
        const auto type = element.value(QLatin1String("type"));
        if (P::equals(type, QLatin1String("tool_use"))) {
            const auto toolID = text(element, "id");
            if (!toolID) continue;
            const QString name = text(element, "name").value_or(toolCallNames.value(*toolID, QStringLiteral("Tool")));
            toolCallNames.insert(*toolID, name);
            const auto input = objectMember(element, "input");
            QStringList locations;
            if (input) {
                if (const auto filePath = stringMember(*input, "file_path"))
                    locations.append(*filePath);
                else if (const auto path = stringMember(*input, "path"))
                    locations.append(*path);
            }
            events.append(E::ToolCallStarted{messageID, AgentToolCall{.id = *toolID,
                                                                      .kind = P::toolKind(name),
                                                                      .title = P::toolTitle(name, toolInput(input)),
                                                                      .detail = name,
                                                                      .status = AgentToolCallStatus::running,
                                                                      .output = std::nullopt,
                                                                      .diff = synthesizedDiff(name, toolInput(input)),
                                                                      .locations = locations,
                                                                      .startedAt = now,
                                                                      .finishedAt = std::nullopt}});
            continue;
        }
        // The kind is compared in place; the table keeps it as text.
        const bool thinking = P::equals(type, QLatin1String("thinking"));
        if (!thinking && !P::equals(type, QLatin1String("text"))) continue;
        const QString elementType = thinking ? QStringLiteral("thinking") : QStringLiteral("text");
        QMap<std::int64_t, StreamBlock>& table = messageBlocks[messageID];
        std::int64_t index = position;
        if (content->size() == 1) {
            const auto unclaimed = std::ranges::find_if(
                table.keyValueBegin(), table.keyValueEnd(),
                [&](const auto& entry) { return entry.second.kind == elementType && !entry.second.receivedWhole; });
            if (unclaimed != table.keyValueEnd())
                index = (*unclaimed).first;
            else
                index = table.isEmpty() ? 0 : table.lastKey() + 1;
        }
        table.insert(index, StreamBlock{elementType, true});
        const QString blockID = blockIDOf(messageID, index);
        if (thinking) {
            events.append(E::ThinkingText{messageID, blockID, stringMember(element, "thinking").value_or(QString())});
            events.append(E::ThinkingCompleted{messageID, blockID});
        } else if (const auto body = stringMember(element, "text"); body && !body->isEmpty()) {
            events.append(E::AssistantText{messageID, blockID, *body});
        }
    }
    // Its answer ("Please run /login") names a command only its own terminal takes.
    if (stringMember(record, "error") == QStringLiteral("authentication_failed"))
        events.append(E::Notice{QStringLiteral(
            "Claude Code isn't signed in. Switch this card to Terminal and sign in there, then come back to chat.")});
    return events;
}

template <class Object>
QList<AgentChatEvent> ClaudeStreamJSONParser::resultEvents(const Object& record) {
    AgentChatUsage usage;
    usage.costUSD = number(record, "total_cost_usd");
    if (const auto models = objectMember(record, "modelUsage"); models && !models->isEmpty()) {
        const auto first = firstValue(*models);
        if (first.isObject())
            if (const auto window = integer(first.toObject(), "contextWindow")) {
                contextWindow = window;
                usage.contextSize = window;
            }
    }
    if (const auto tokens = objectMember(record, "usage")) {
        usage.inputTokens = integer(*tokens, "input_tokens");
        usage.outputTokens = integer(*tokens, "output_tokens");
    }
    QList<AgentChatEvent> events{E::Usage{usage}};
    if (isTrue(record, "is_error") || !P::equals(record.value(QLatin1String("subtype")), QLatin1String("success"))) {
        QString message;
        if (const auto errors = stringArrayMember(record, "errors"))
            message = errors->join(u'\n');
        else
            message = text(record, "result").value_or(QStringLiteral("The agent reported an error."));
        events.append(E::Failure{message});
    }
    const auto stopReason = text(record, "stop_reason");
    events.append(E::TurnCompleted{stopReason ? stopReason : text(record, "subtype")});
    return events;
}

template <class Object>
std::optional<AgentChatEvent> ClaudeStreamJSONParser::usageEvent(const Object& usage) const {
    std::int64_t total = 0;
    for (const char* key : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"})
        // A sum beyond 64 bits is no usable figure.
        if (__builtin_add_overflow(total, integer(usage, key).value_or(0), &total)) return std::nullopt;
    if (total < 1) return std::nullopt;
    return E::Usage{AgentChatUsage{.contextUsed = total, .contextSize = contextWindow.value_or(defaultContextWindow)}};
}

bool ClaudeStreamJSONParser::replacesEveryOccurrence(const QJsonObject& input) { return isTrue(input, "replace_all"); }

std::optional<QString> ClaudeStreamJSONParser::editSubject(const QJsonObject& input, std::optional<qsizetype> places) {
    const auto path = stringMember(input, "file_path");
    const auto before = stringMember(input, "old_string");
    const auto after = stringMember(input, "new_string");
    if (!path || !before || !after) return std::nullopt;
    QString reach;
    if (!replacesEveryOccurrence(input))
        reach = QStringLiteral("1 place");
    else if (places)
        reach = *places == 1 ? QStringLiteral("every occurrence, 1 place")
                             : QStringLiteral("every occurrence, %1 places").arg(*places);
    else
        reach = QStringLiteral("every occurrence");
    QStringList lines{*path + QStringLiteral(" \u2014 ") + reach};
    for (const QString& line : before->split(u'\n')) lines << QStringLiteral("\u2212 ") + line;
    for (const QString& line : after->split(u'\n')) lines << QStringLiteral("+ ") + line;
    return lines.join(u'\n');
}

std::optional<QString> ClaudeStreamJSONParser::editDiff(const QJsonObject& input, qsizetype places) {
    const QString path =
        stringMember(input, "file_path").value_or(stringMember(input, "notebook_path").value_or(QString()));
    const auto before = stringMember(input, "old_string");
    const auto after = stringMember(input, "new_string");
    if (!before || !after || places < 1) return std::nullopt;
    const QString hunk = AgentChatDiffFormatter::unified(QString(), *before, *after, kDiffLines);
    // Each place loses the old lines and gains the new ones; the card shows no more lines
    // than one diff may hold.
    QStringList hunks;
    for (qsizetype place = 0; place < places && hunks.size() * (hunk.count(u'\n') + 1) < kDiffLines; ++place)
        hunks.append(hunk);
    QString diff = hunks.join(u'\n');
    if (hunks.size() < places) {
        const qsizetype more = places - hunks.size();
        diff +=
            more == 1 ? QStringLiteral("\n\u2026 1 more place") : QStringLiteral("\n\u2026 %1 more places").arg(more);
    }
    return path.isEmpty() ? diff : QStringLiteral("--- ") + path + u'\n' + diff;
}

std::optional<QString> ClaudeStreamJSONParser::synthesizedDiff(const QString& toolName,
                                                               const std::optional<QJsonObject>& input) {
    if (!input) return std::nullopt;
    const QString path =
        stringMember(*input, "file_path").value_or(stringMember(*input, "notebook_path").value_or(QString()));
    if (toolName == QLatin1String("Edit")) return editDiff(*input, 1);
    if (toolName == QLatin1String("Write")) {
        const auto after = stringMember(*input, "content");
        if (!after) return std::nullopt;
        return AgentChatDiffFormatter::unified(path, QString(), *after, kDiffLines);
    }
    if (toolName == QLatin1String("MultiEdit")) {
        const auto edits = objectArrayMember(*input, "edits");
        if (!edits) return std::nullopt;
        QStringList hunks;
        for (const QJsonObject& edit : *edits) {
            const auto before = stringMember(edit, "old_string");
            const auto after = stringMember(edit, "new_string");
            if (before && after) hunks.append(AgentChatDiffFormatter::unified(QString(), *before, *after, kDiffLines));
        }
        if (hunks.isEmpty()) return std::nullopt;
        return QStringLiteral("--- ") + path + u'\n' + hunks.join(u'\n');
    }
    return std::nullopt;
}

namespace {

// An internet date-time with a zone ("Z" or an offset), with or without a fraction of a
// second; microseconds are kept.
std::optional<AgentChatTimestamp> internetDateTime(const QString& value) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch()) return std::nullopt;
    const QDateTime whole = QDateTime::fromString(match.captured(1) + match.captured(3).toUpper(), Qt::ISODate);
    if (!whole.isValid()) return std::nullopt;
    const QString fraction = (match.captured(2) + QStringLiteral("000000")).left(6);
    return agentChatTimestamp(whole) + std::chrono::microseconds{fraction.toLongLong()};
}

QString trimmedOfSpacesAndTabs(const QString& value) {
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && (value[start] == u' ' || value[start] == u'\t')) ++start;
    while (end > start && (value[end - 1] == u' ' || value[end - 1] == u'\t')) --end;
    return value.mid(start, end - start);
}

constexpr qsizetype kReplayedOutputLimit = 8000;

}  // namespace

QList<AgentChatEvent> ClaudeStreamJSONParser::hydrationEvents(const QStringList& transcriptLines,
                                                              AgentChatTimestamp now) {
    QList<AgentChatEvent> events;
    for (const QString& line : transcriptLines) {
        const auto record = P::jsonObject(line);
        if (!record || isTrue(*record, "isSidechain") || isTrue(*record, "isMeta")) continue;
        const auto message = objectMember(*record, "message");
        if (!message) continue;
        const auto stamp = text(*record, "timestamp");
        const AgentChatTimestamp time = (stamp ? internetDateTime(*stamp) : std::nullopt).value_or(now);
        const QString id = text(*record, "uuid").value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        const auto type = stringMember(*record, "type");
        if (type == QStringLiteral("user")) {
            if (const auto content = stringMember(*message, "content")) {
                const QString prompt = content->trimmed();
                if (!prompt.isEmpty() && !prompt.startsWith(u'<') && !isInterruptionMarker(prompt))
                    events.append(E::UserMessage{id, prompt, {}});
            } else if (const auto elements = objectArrayMember(*message, "content")) {
                QStringList texts;
                for (const QJsonObject& element : *elements) {
                    const auto elementType = stringMember(element, "type");
                    if (elementType == QStringLiteral("text")) {
                        const auto part = stringMember(element, "text");
                        if (part && !trimmedOfSpacesAndTabs(*part).startsWith(u'<')) texts.append(*part);
                    } else if (elementType == QStringLiteral("tool_result")) {
                        if (auto update = toolResultUpdate(element, kReplayedOutputLimit, time))
                            events.append(std::move(*update));
                    }
                }
                const QString prompt = texts.join(u'\n').trimmed();
                if (!prompt.isEmpty() && !isInterruptionMarker(prompt)) events.append(E::UserMessage{id, prompt, {}});
            }
        } else if (type == QStringLiteral("assistant")) {
            const auto elements = objectArrayMember(*message, "content");
            if (!elements || isNoResponseReply(*message)) continue;
            const QString messageID = text(*message, "id").value_or(id);
            for (qsizetype i = 0; i < elements->size(); ++i) {
                const QJsonObject& element = (*elements)[i];
                const QString blockID = blockIDOf(messageID, i);
                const auto elementType = stringMember(element, "type");
                if (elementType == QStringLiteral("text")) {
                    if (const auto body = stringMember(element, "text"); body && !body->isEmpty())
                        events.append(E::AssistantText{messageID, blockID, *body});
                } else if (elementType == QStringLiteral("thinking")) {
                    if (const auto body = stringMember(element, "thinking"); body && !body->isEmpty())
                        events.append(E::ThinkingDelta{messageID, blockID, *body});
                } else if (elementType == QStringLiteral("tool_use")) {
                    const auto toolID = text(element, "id");
                    if (!toolID) continue;
                    const QString name = text(element, "name").value_or(QStringLiteral("Tool"));
                    const auto input = objectMember(element, "input");
                    events.append(E::ToolCallStarted{messageID, AgentToolCall{.id = *toolID,
                                                                              .kind = P::toolKind(name),
                                                                              .title = P::toolTitle(name, input),
                                                                              .detail = name,
                                                                              .status = AgentToolCallStatus::running,
                                                                              .output = std::nullopt,
                                                                              .diff = synthesizedDiff(name, input),
                                                                              .locations = {},
                                                                              .startedAt = time,
                                                                              .finishedAt = std::nullopt}});
                }
            }
        }
    }
    events.append(E::TurnCompleted{QStringLiteral("hydrated")});
    return events;
}

}  // namespace qm
