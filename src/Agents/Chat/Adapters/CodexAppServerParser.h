#pragma once

#include <cstdint>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

class AgentChatJsonObject;

// Maps what the Codex app-server sends (a live thread's notifications, its approval
// requests, a resumed thread's history) to chat events and permission requests. Remembers
// the running turn, the title of each command and file change (so that a later approval
// can say what it is about) and the last reported context window. A plain value owned by
// one adapter; one message at a time. Writes and sends nothing.
struct CodexAppServerParser {
    // Command output is cut to this many characters before it enters an event.
    static constexpr qsizetype commandOutputLimit = 20'000;
    static constexpr qsizetype argumentsLimit = 200;

    // Set by the adapter; the parser never reads it.
    std::optional<QString> threadID;
    std::optional<QString> currentTurnID;
    // Item id to the title its command or file-change call was shown with.
    QHash<QString, QString> commandTitles;
    std::optional<std::int64_t> contextWindow;
    // Item id to the output its command or file change streamed so far: a completion
    // replaces the call, and keeps this output when it carries none of its own.
    QHash<QString, QString> streamedOutput;
    // The final error of the current turn: Codex repeats it in the failed turn's
    // completion, which must not show it twice.
    std::optional<QString> reportedFailure;
    // Completed user-message items become user messages: only when replaying history,
    // since a live chat shows the user's own message.
    bool includesUserMessages = false;
    // The warnings shown so far: Codex sends a configuration warning both for the
    // process and again for the thread, and one card shows it once.
    QStringList shownWarnings;

    // Never fails: an unknown method or an unusable notification gives no events.
    QList<AgentChatEvent> events(const QString& method, const QJsonObject& params, AgentChatTimestamp now);
    // The same parameters read by simdjson: the same events and the same state after them.
    QList<AgentChatEvent> events(const QString& method, const AgentChatJsonObject& params, AgentChatTimestamp now);

    // The card for an approval request, under the adapter's `requestID`; none for a
    // method that is no approval.
    std::optional<AgentPermissionRequest> permissionRequest(const QString& method, const QString& requestID,
                                                            const QJsonObject& params, AgentChatTimestamp now) const;
    // The same parameters read by simdjson: the same card.
    std::optional<AgentPermissionRequest> permissionRequest(const QString& method, const QString& requestID,
                                                            const AgentChatJsonObject& params,
                                                            AgentChatTimestamp now) const;

    // The events that rebuild a resumed thread's turns, ending with a turn completed as
    // "hydrated". Every call replays with its final status, started at `now`.
    static QList<AgentChatEvent> hydrationEvents(const QJsonObject& thread, AgentChatTimestamp now);
    // The same, of the turns as their history pages come.
    class Hydration;

    // A command without the login-shell wrapper Codex puts around it, so that commands
    // read the same in live and replayed chats.
    static QString displayCommand(QString command);

    friend bool operator==(const CodexAppServerParser&, const CodexAppServerParser&) = default;

private:
    // Whether each command's and file change's title is kept for a later approval: a
    // replayed history is past any approval, and its parser is dropped once it is read.
    bool m_keepsTitles = true;

    // One mapping for both readers: `Object` is a QJsonObject or an AgentChatJsonObject.
    template <class Object>
    QList<AgentChatEvent> notificationEvents(const QString& method, const Object& params, AgentChatTimestamp now);
    template <class Object>
    std::optional<AgentPermissionRequest> approvalRequest(const QString& method, const QString& requestID,
                                                          const Object& params, AgentChatTimestamp now) const;
    template <class Object>
    QList<AgentChatEvent> itemEvents(const Object& item, bool completed, std::optional<QString> turnID,
                                     AgentChatTimestamp now);
    // A shell command's start, or its end with its output.
    template <class Object>
    QList<AgentChatEvent> commandEvents(const Object& item, const QString& id, const QString& turn, bool completed,
                                        AgentChatTimestamp now);
    // A patch over one or more files, with its diffs.
    template <class Object>
    AgentToolCall fileChangeCall(const Object& item, const QString& id, bool completed, AgentChatTimestamp now);
};

// A resumed thread's turns mapped page by page as Codex hands them out, each page read where
// it was read (simdjson's tree or Qt's object) and never kept: the same events as
// `hydrationEvents` gives for the thread with all the pages' turns.
class CodexAppServerParser::Hydration {
public:
    explicit Hydration(AgentChatTimestamp now);

    // The turns of one page of thread/turns/list (its "data"), oldest first; a page whose
    // "data" holds anything but objects adds nothing.
    void addPage(const QJsonObject& page);
    void addPage(const AgentChatJsonObject& page);
    // The turns of a thread object (its "turns").
    void addThread(const QJsonObject& thread);

    // The events so far, ending with the turn completed as "hydrated"; a hydration done
    // with hands them over rather than a copy.
    QList<AgentChatEvent> events() const&;
    QList<AgentChatEvent> events() &&;

private:
    template <class Object>
    void addTurns(const Object& holder, const char* key);

    CodexAppServerParser m_parser;
    QList<AgentChatEvent> m_events;
    AgentChatTimestamp m_now;
};

}  // namespace qm
