#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Canvas/Attention/AgentAttentionArchive.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Attention/AgentAttentionEvent.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

class SettingsStore;
class TerminalManager;
class TerminalSession;
class WorkspaceStore;

// The inbox of agent attention events: turns the task registry's transitions into
// finished, failed and needs-you events, keeps the newest fifty (across runs, with an archive), hides each event's
// rail card 6 s after it shows, and tells of new events and withdrawals. Main
// thread only.
class AgentAttentionCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<qm::AgentAttentionEvent> events READ events NOTIFY eventsChanged)
    Q_PROPERTY(QList<qm::AgentAttentionEvent> railEvents READ railEvents NOTIFY eventsChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY eventsChanged)
    Q_PROPERTY(bool isInboxPresented READ isInboxPresented WRITE setInboxPresented NOTIFY isInboxPresentedChanged)

public:
    static constexpr qsizetype maximumEvents = 50;
    static constexpr Nanoseconds cardLifetime = std::chrono::seconds(6);
    // An observed run shorter than this is the agent fidgeting, not a run worth telling.
    static constexpr double minimumObservedRunSeconds = 6;

    // With an `archive`, the inbox starts with the events it kept and keeps every change.
    AgentAttentionCenter(TerminalManager& terminals, WorkspaceStore& workspaces, SettingsStore& settings,
                         Clock& clock = Clock::system(), std::unique_ptr<AgentAttentionArchive> archive = nullptr,
                         QObject* parent = nullptr);
    ~AgentAttentionCenter() override;

    // Newest first.
    const QList<AgentAttentionEvent>& events() const { return m_events; }
    // The events whose card still shows, in inbox order.
    QList<AgentAttentionEvent> railEvents() const;
    int unreadCount() const;
    // failed, else needsYou, else finished, among unread events; none when all are read.
    std::optional<AgentAttentionKind> mostSevereUnreadKind() const;
    bool isInboxPresented() const { return m_isInboxPresented; }
    void setInboxPresented(bool presented);

    // Subscribes to the registry's transitions; the subscription holds this center weakly.
    void observe(TerminalTaskRegistry& registry);
    // What the subscription does with each transition.
    void handle(const TerminalTaskRegistry::TaskTransition& transition);

    void markRead(const QString& id);
    void markUnread(const QString& id);
    void dismissCard(const QString& id);
    // Withdraws the id's notification even when no event has it.
    void dismiss(const QString& id);
    void dismissAll();
    void open(const QString& id);
    void rebind(const QString& id, const QUuid& terminalID);
    // Back to the starting state, except that the first run stays announced.
    void reset();

Q_SIGNALS:
    void eventsChanged();
    void isInboxPresentedChanged();
    // A new event that is not quiet, before its card's timer starts.
    void eventRaised(const qm::AgentAttentionEvent& event);
    // The notifications of these ids are to be taken back.
    void eventsWithdrawn(const QList<QString>& ids);
    // The user opened the event; it is read and its card dismissed already.
    void eventOpened(const qm::AgentAttentionEvent& event);
    // The first run the registry tracked since the center was made.
    void firstTrackedRunStarted();

private:
    using TerminalTask = TerminalTaskRegistry::TerminalTask;

    void record(AgentAttentionKind kind, const TerminalTask& task);
    void insert(const QString& id, AgentAttentionKind kind, const TerminalTask& task, const TerminalSession& session);
    void refresh(const QString& id);
    void resolveLiveAttention(const QUuid& terminalID);
    // The unanswered questions of an earlier run's terminal, now gone, go to the one live
    // card that looks like theirs (agent, title, workspace); returns the ids it took.
    QList<QString> adoptEarlierQuestions(const TerminalSession& session, const QString& title);
    bool isFinishedRunWorthTelling(const TerminalTask& task) const;
    AgentAttentionEvent* find(const QString& id);
    void withdraw(const QList<QString>& ids);
    void startCardTimer(const QString& id);
    void cancelCardTimer(const QString& id);
    void cancelAllCardTimers();
    double secondsSince(Nanoseconds then) const;

    TerminalManager& m_terminals;
    WorkspaceStore& m_workspaces;
    SettingsStore& m_settings;
    Clock& m_clock;

    QList<AgentAttentionEvent> m_events;
    bool m_isInboxPresented = false;
    QHash<QUuid, int> m_attentionEpochs;
    // Intervals between a terminal's events are measured on the monotonic clock.
    QHash<QUuid, Nanoseconds> m_leftAttentionAt;
    QHash<QUuid, Nanoseconds> m_lastEventAt;
    QHash<QString, TimerId> m_cardDismissTimers;
    bool m_didAnnounceFirstRun = false;
    std::unique_ptr<AgentAttentionArchive> m_archive;
};

}  // namespace qm
