#pragma once

#include <cstdint>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

class AgentChatJsonObject;

// Maps Claude Code's stream-json output records to chat events, in the order the reducer
// applies them. Keeps just enough state that streamed pieces and the whole records of one
// reply land on the same message and block ids, and a whole record seen twice maps once.
// A plain value owned by one adapter; one record at a time.
struct ClaudeStreamJSONParser {
    struct StreamBlock {
        // The content block's "type", or "unknown".
        QString kind;
        // A whole assistant record has delivered this block already.
        bool receivedWhole = false;
        friend bool operator==(const StreamBlock&, const StreamBlock&) = default;
    };

    static constexpr qsizetype recentMessageLimit = 64;
    static constexpr qsizetype seenRecordLimit = 256;
    // Tool output is cut to this many characters before it enters an event.
    static constexpr qsizetype toolOutputLimit = 20'000;
    // Until a result reports the model's window.
    static constexpr std::int64_t defaultContextWindow = 200'000;

    std::optional<QString> currentMessageID;
    // Stream key ("root" or a parent tool use id) to the message streaming under it.
    QHash<QString, QString> streamMessages;
    QHash<QString, QMap<std::int64_t, StreamBlock>> messageBlocks;
    QStringList recentMessageIDs;
    QStringList seenAssistantRecords;
    QHash<QString, QString> toolCallNames;
    std::optional<std::int64_t> contextWindow;

    // Never fails: a record it cannot use gives no events.
    QList<AgentChatEvent> events(const QJsonObject& record, AgentChatTimestamp now);
    // The same record read by simdjson: the same events and the same state after them.
    QList<AgentChatEvent> events(const AgentChatJsonObject& record, AgentChatTimestamp now);

    // The diff of an Edit, Write or MultiEdit input; none for other tools.
    static std::optional<QString> synthesizedDiff(const QString& toolName, const std::optional<QJsonObject>& input);
    // What allowing an Edit approves, whole: the file, how many places change ("every
    // occurrence", with `places` counted in the file when known) and each line of the old
    // text, then of the new. None for an input that is no edit of text.
    static std::optional<QString> editSubject(const QJsonObject& input, std::optional<qsizetype> places);
    // The diff of an Edit input that changes `places` places: its old and new lines once for
    // each. None for an input that is no edit of text.
    static std::optional<QString> editDiff(const QJsonObject& input, qsizetype places);
    // Whether the Edit input replaces every occurrence of its old text.
    static bool replacesEveryOccurrence(const QJsonObject& input);

    // The events that rebuild a saved session file's conversation, ending with a turn
    // completed as "hydrated". `now` stands in for records without a usable time.
    static QList<AgentChatEvent> hydrationEvents(const QStringList& transcriptLines, AgentChatTimestamp now);

    friend bool operator==(const ClaudeStreamJSONParser&, const ClaudeStreamJSONParser&) = default;

private:
    // One mapping for both readers: `Object` is a QJsonObject or an AgentChatJsonObject.
    template <class Object>
    QList<AgentChatEvent> recordEvents(const Object& record, AgentChatTimestamp now);
    template <class Object>
    std::optional<AgentChatEvent> usageEvent(const Object& usage) const;
    template <class Object>
    QList<AgentChatEvent> systemEvents(const Object& record) const;
    template <class Object>
    QList<AgentChatEvent> streamEvents(const Object& record, AgentChatTimestamp now);
    template <class Object>
    QList<AgentChatEvent> assistantEvents(const Object& record, AgentChatTimestamp now);
    template <class Object>
    QList<AgentChatEvent> resultEvents(const Object& record);
};

}  // namespace qm
