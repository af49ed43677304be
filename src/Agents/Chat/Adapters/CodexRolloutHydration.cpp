#include "Agents/Chat/Adapters/CodexRolloutHydration.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QThread>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Adapters/CodexAppServerParser.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace rollout {

constexpr auto text = [](const QJsonObject& object, const char* key) { return P::textMember(object, key); };

QString firstCharacters(const QString& value, qsizetype limit) {
    if (value.size() <= limit) return value;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(value);
    if (boundaries.size() - 1 <= limit) return value;
    return value.left(boundaries[limit]);
}

// Whether the line can hold a record of one of these types (each given with its closing
// quote). A JSON string spells a name of letters and underscores only as those characters
// or with \u escapes, so without an escape the name stands between quotes in the line; a
// line with one is always read. Most records are of types the replay passes over, and this
// spares them the JSON reader, the larger part of the replay's time.
bool mayHoldType(QStringView line, std::initializer_list<QStringView> types) {
    bool escaped = false;
    for (qsizetype at = 0; at + 1 < line.size(); ++at) {
        if (line[at] == u'\\' && line[at + 1] == u'u') escaped = true;
        if (line[at] != u'"') continue;
        const QStringView rest = line.sliced(at + 1);
        const auto named = [&](QStringView type) { return rest.startsWith(type.front()) && rest.startsWith(type); };
        if (std::ranges::any_of(types, named)) return true;
    }
    return escaped;
}

// The record of each line that may hold a type in `types`, else none. The JSON reader is
// most of the replay's time and reads each line on its own, so a long tail is read on a few
// threads at once, in blocks of lines taken in turn.
std::vector<std::optional<QJsonObject>> readRecords(const QStringList& lines,
                                                    std::initializer_list<QStringView> types) {
    std::vector<std::optional<QJsonObject>> records(std::size_t(lines.size()));
    constexpr qsizetype block = 64;
    std::atomic<qsizetype> next = 0;
    const auto read = [&] {
        for (qsizetype from = next.fetch_add(block); from < lines.size(); from = next.fetch_add(block)) {
            const qsizetype to = std::min(from + block, lines.size());
            for (qsizetype at = from; at < to; ++at)
                if (mayHoldType(lines[at], types)) records[std::size_t(at)] = P::jsonObject(lines[at]);
        }
    };
    const auto helpers = std::min<qsizetype>(std::max(1, QThread::idealThreadCount()) - 1,
                                             std::min<qsizetype>(3, lines.size() / (4 * block)));
    std::vector<std::jthread> threads;
    for (qsizetype i = 0; i < helpers; ++i) threads.emplace_back(read);
    read();
    threads.clear();
    return records;
}

// The record's time when it is an internet date and time with a zone, else `now`. The
// records of a turn share their stamp, so the last one read is kept.
class RecordTimes {
public:
    explicit RecordTimes(AgentChatTimestamp now) : m_now(now) {}

    AgentChatTimestamp of(const QJsonObject& record) {
        std::optional<QString> stamp = text(record, "timestamp");
        if (!stamp) return m_now;
        if (stamp == m_lastStamp) return m_lastTime;
        const std::optional<QDateTime> time = TerminalPresentationPolicy::parseInternetDateTime(*stamp);
        m_lastTime = time ? agentChatTimestamp(*time) : m_now;
        m_lastStamp = std::move(stamp);
        return m_lastTime;
    }

private:
    AgentChatTimestamp m_now;
    std::optional<QString> m_lastStamp;
    AgentChatTimestamp m_lastTime;
};

QString joinedText(const QJsonValue& value) {
    if (!value.isArray()) return {};
    QStringList parts;
    for (const QJsonValue& part : value.toArray()) {
        if (!part.isObject()) return {};
        const QJsonValue body = part.toObject().value(QLatin1String("text"));
        if (body.isString() || body.isDouble()) parts.append(P::string(body).value_or(QString()));
    }
    return parts.join(u'\n').trimmed();
}

AgentToolCallStatus toolStatus(const std::optional<QString>& status, std::optional<std::int64_t> exitCode) {
    if (!status) return AgentToolCallStatus::running;
    if (*status == u"completed")
        return !exitCode || *exitCode == 0 ? AgentToolCallStatus::succeeded : AgentToolCallStatus::failed;
    if (*status == u"failed") return AgentToolCallStatus::failed;
    if (*status == u"declined") return AgentToolCallStatus::denied;
    return AgentToolCallStatus::running;
}

std::optional<QStringList> texts(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList words;
    for (const QJsonValue& word : value.toArray()) {
        if (!word.isString()) return std::nullopt;
        words.append(word.toString());
    }
    return words;
}

QString commandTitle(const QJsonValue& command) {
    if (const std::optional<QStringList> words = texts(command)) {
        // A shell running a script: the script is the command.
        if (words->size() == 3 && (words->at(1) == u"-lc" || words->at(1) == u"-c")) return words->at(2);
        return CodexAppServerParser::displayCommand(words->join(u' '));
    }
    return CodexAppServerParser::displayCommand(P::string(command).value_or(QStringLiteral("command")));
}

QString fileChangeTitle(const QJsonValue& changes) {
    QStringList paths = changes.toObject().keys();
    std::ranges::sort(paths);
    QStringList names;
    for (const QString& path : paths) {
        const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
        names.append(pieces.isEmpty() ? path : pieces.last());
    }
    if (names.isEmpty()) return QStringLiteral("Edited files");
    QString title = QStringLiteral("Edited ") + names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() > 3)
        title += QStringLiteral(" and ") + QString::number(names.size() - 3) + QStringLiteral(" more");
    return title;
}

// Appends the item's events to `events`; nothing for an item the replay does not show.
void appendItemEvents(QList<AgentChatEvent>& events, const QJsonObject& item, const QString& turnID,
                      AgentChatTimestamp time) {
    const std::optional<QString> id = text(item, "id");
    const std::optional<QString> type = text(item, "type");
    if (!id || !type) return;

    if (*type == u"UserMessage") {
        const QString body = joinedText(item.value(QLatin1String("content")));
        if (body.isEmpty() || body.startsWith(u'<')) return;
        events.emplaceBack(E::UserMessage{*id, body, {}});
        return;
    }
    if (*type == u"AgentMessage") {
        const QString body = joinedText(item.value(QLatin1String("content")));
        if (body.isEmpty()) return;
        events.emplaceBack(E::AssistantText{turnID, *id, body});
        return;
    }

    const AgentToolCallStatus status =
        toolStatus(text(item, "status"), P::int_(item.value(QLatin1String("exit_code"))));
    AgentToolKind kind = AgentToolKind::other;
    QString title;
    std::optional<QString> output;
    if (*type == u"CommandExecution") {
        kind = AgentToolKind::command;
        title = commandTitle(item.value(QLatin1String("command")));
        if (const auto aggregated = text(item, "aggregated_output"))
            output = firstCharacters(*aggregated, CodexRolloutHydration::commandOutputLimit);
    } else if (*type == u"FileChange") {
        kind = AgentToolKind::edit;
        title = fileChangeTitle(item.value(QLatin1String("changes")));
    } else if (*type == u"McpToolCall") {
        kind = AgentToolKind::mcp;
        QStringList parts;
        for (const char* key : {"server", "tool"}) {
            if (const auto part = text(item, key)) parts.append(*part);
        }
        title = parts.isEmpty() ? QStringLiteral("Tool") : parts.join(u'.');
    } else if (*type == u"WebSearch") {
        kind = AgentToolKind::web;
        title = QStringLiteral("Searched the web: ") + text(item, "query").value_or(QString());
    } else {
        return;
    }
    events.emplaceBack(E::ToolCallStarted{turnID, AgentToolCall{.id = *id,
                                                                .kind = kind,
                                                                .title = std::move(title),
                                                                .detail = std::nullopt,
                                                                .status = status,
                                                                .output = std::nullopt,
                                                                .diff = std::nullopt,
                                                                .locations = {},
                                                                .startedAt = time,
                                                                .finishedAt = std::nullopt}});
    events.emplaceBack(E::ToolCallUpdated{.id = *id,
                                          .status = status,
                                          .output = std::move(output),
                                          .appendOutput = false,
                                          .diff = std::nullopt,
                                          .title = std::nullopt,
                                          .finishedAt = time});
}

}  // namespace rollout
}  // namespace

QList<AgentChatEvent> CodexRolloutHydration::events(const QStringList& rolloutLines, AgentChatTimestamp now) {
    QString turnID = QStringLiteral("codex-turn");
    qsizetype messageCount = 0;
    qsizetype userCount = 0;
    QList<AgentChatEvent> items;
    QList<AgentChatEvent> messages;
    rollout::RecordTimes times(now);
    const std::vector<std::optional<QJsonObject>> turnRecords =
        rollout::readRecords(rolloutLines, {u"task_started\"", u"item_completed\""});
    for (qsizetype at = 0; at < rolloutLines.size(); ++at) {
        std::optional<QJsonObject> record = turnRecords[std::size_t(at)];
        // Once an item is found the messages are not replayed, so their records need no reading.
        if (!record && items.isEmpty() && rollout::mayHoldType(rolloutLines[at], {u"message\""}))
            record = P::jsonObject(rolloutLines[at]);
        if (!record) continue;
        const auto payload = P::objectMember(*record, "payload");
        if (!payload) continue;
        const std::optional<QString> type = rollout::text(*record, "type");
        const std::optional<QString> payloadType = rollout::text(*payload, "type");
        if (!type || !payloadType) continue;

        if (*type == u"event_msg" && *payloadType == u"task_started") {
            if (const auto turn = rollout::text(*payload, "turn_id")) turnID = *turn;
        } else if (*type == u"event_msg" && *payloadType == u"item_completed") {
            const auto item = P::objectMember(*payload, "item");
            if (!item) continue;
            if (const auto turn = rollout::text(*payload, "turn_id")) turnID = *turn;
            rollout::appendItemEvents(items, *item, turnID, times.of(*record));
        } else if (*type == u"response_item" && *payloadType == u"message" && items.isEmpty()) {
            // Counted also when the record is skipped below.
            ++messageCount;
            const QString body = rollout::joinedText(payload->value(QLatin1String("content")));
            if (body.isEmpty()) continue;
            const QString id = rollout::text(*payload, "id")
                                   .value_or(QStringLiteral("codex-message-") + QString::number(messageCount));
            const std::optional<QString> role = rollout::text(*payload, "role");
            if (role == QStringLiteral("user")) {
                if (body.startsWith(u'<')) continue;
                ++userCount;
                messages.append(E::UserMessage{id, body, {}});
            } else if (role == QStringLiteral("assistant")) {
                messages.append(
                    E::AssistantText{QStringLiteral("codex-reply-") + QString::number(userCount), id, body});
            }
        }
    }
    return items.isEmpty() ? messages : items;
}

}  // namespace qm
