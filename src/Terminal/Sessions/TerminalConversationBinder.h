#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// Which conversation a session's card is bound to, and the search that learns it
// from the running agent's child: throttled unless forced, one at a time, its
// answer dropped when the child it asked about is gone. A found conversation is
// carried into the card's chat continuity. Main thread only.
class TerminalConversationBinder : public QObject {
    Q_OBJECT

public:
    // The child a search asks about; a search's answer applies only to the same child.
    struct Child {
        bool isRunning = false;
        qint64 processID = 0;
        std::uint64_t launchGeneration = 0;
    };

    // Finds the conversation `processID` holds, running in `directory`.
    using Search =
        std::function<QCoro::Task<std::optional<QString>>(AgentKind agent, qint64 processID, QString directory)>;

    struct Context {
        QUuid sessionID;
        AgentKind agent = AgentKind::shell;
        QString directory;
        Clock* clock = &Clock::system();
        std::function<Child()> currentChild;
        Search search;
        // Makes the session resume `conversationID` when next launched.
        std::function<void(const QString& conversationID)> adoptConversation;
        // The card's chat continuity as the canvas keeps it: none when the card
        // has no record, else the record's conversation id (which may be unset).
        std::function<std::optional<std::optional<QString>>(const QUuid& sessionID)> chatContinuityConversationId;
        // Binds the record to a conversation; with a context id, its queued
        // follow-ups are paused first and its queue takes that context.
        std::function<void(const QUuid& sessionID, const QString& conversationID,
                           const std::optional<QUuid>& newQueueContextId)>
            rebindChatContinuity;
        std::function<void(const QUuid& sessionID)> scheduleContinuityPersistence;
    };

    TerminalConversationBinder(Context context, std::optional<QString> conversationID, QObject* parent = nullptr);

    const std::optional<QString>& conversationID() const { return m_conversationID; }
    void setConversationID(const std::optional<QString>& conversationID);

    // Starts a search unless one runs, the child cannot be asked, or (unless
    // forced) the last one was too recent.
    void discoverIfNeeded(bool force);
    bool discoveryInFlight() const { return m_discoveryInFlight; }
    // Uptime when the last search started, and again when it finished; none before any.
    const std::optional<Nanoseconds>& lastDiscoveryAt() const { return m_lastDiscoveryAt; }

Q_SIGNALS:
    void conversationIDChanged();

private:
    static QCoro::Task<> runDiscovery(QPointer<TerminalConversationBinder> self, Child asked, Search search,
                                      AgentKind agent, QString directory);
    void finishDiscovery(const Child& asked, const std::optional<QString>& found);

    Context m_context;
    std::optional<QString> m_conversationID;
    bool m_discoveryInFlight = false;
    std::optional<Nanoseconds> m_lastDiscoveryAt;
};

}  // namespace qm
