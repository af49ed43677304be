#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"
#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"
#include "UI/Chat/AgentChatActions.h"
#include "UI/Chat/AgentChatBlockViewState.h"
#include "UI/Chat/AgentChatRowListModel.h"

namespace qm {

class AgentChatActivityStrip;
class AgentChatLiveClock;
class AgentChatSearchController;
class AgentSubagentRoster;
class AgentMarkdownDocument;
class AgentChatSession;
class Clock;

// The transcript of one chat card as its view shows it: the page of at most 12 messages
// counted from the newest, each row's blocks 8 at a time, the queued follow-ups, the live
// tail, the search and where to scroll. Every window, count and label is worked out here
// once per change of the session, and the row models change by keyed steps, so a
// streaming reply redraws only its own row and keeps the others' state. The session may
// go first; the view model then shows what it last saw. Main thread only.
class AgentChatTranscriptViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A card makes the transcript of its chat.")
    Q_MOC_INCLUDE("UI/Chat/AgentChatSearchController.h")
    Q_MOC_INCLUDE("Agents/Chat/Session/AgentChatSession.h")
    Q_MOC_INCLUDE("UI/Chat/AgentChatActivityStrip.h")
    Q_MOC_INCLUDE("UI/Chat/AgentSubagentRoster.h")
    Q_PROPERTY(qm::AgentChatRowListModel* messages READ messages CONSTANT)
    Q_PROPERTY(qm::AgentChatRowListModel* followUps READ followUps CONSTANT)
    Q_PROPERTY(qm::AgentChatSearchController* search READ search CONSTANT)
    Q_PROPERTY(qm::AgentSubagentRoster* roster READ roster CONSTANT)
    Q_PROPERTY(qm::AgentChatActivityStrip* activity READ activity CONSTANT)
    Q_PROPERTY(int historyPage READ historyPage WRITE setHistoryPage NOTIFY historyPageChanged)
    // Grows each time the transcript grew or changed at its end: the view follows it.
    Q_PROPERTY(int scrollRevision READ scrollRevision NOTIFY scrollRevisionChanged)
    Q_PROPERTY(QString agentName READ agentName CONSTANT)
    Q_PROPERTY(QString agentSymbol READ agentSymbol CONSTANT)
    Q_PROPERTY(QColor agentTint READ agentTint CONSTANT)
    Q_PROPERTY(QString pagerLabel READ pagerLabel NOTIFY changed)
    Q_PROPERTY(bool showsPager READ showsPager NOTIFY changed)
    Q_PROPERTY(bool canShowEarlier READ canShowEarlier NOTIFY changed)
    Q_PROPERTY(bool canShowNewer READ canShowNewer NOTIFY changed)
    Q_PROPERTY(bool transcriptIsEmpty READ transcriptIsEmpty NOTIFY changed)
    Q_PROPERTY(bool showsLiveStatus READ showsLiveStatus NOTIFY changed)
    Q_PROPERTY(bool showsPendingTurn READ showsPendingTurn NOTIFY changed)
    Q_PROPERTY(bool showsEndedState READ showsEndedState NOTIFY changed)
    Q_PROPERTY(bool reopened READ reopened NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptySubtitle READ emptySubtitle NOTIFY changed)
    Q_PROPERTY(QString endedLine READ endedLine CONSTANT)
    Q_PROPERTY(bool canSteerQueuedFollowUp READ canSteerQueuedFollowUp NOTIFY changed)
    Q_PROPERTY(QString sendNowHelp READ sendNowHelp NOTIFY changed)
    // The message holding the selected search match; "" when none.
    Q_PROPERTY(QString selectedMessageID READ selectedMessageID NOTIFY changed)
    // The copy buttons showing "Copied", by the key their view passed.
    Q_PROPERTY(QStringList copiedKeys READ copiedKeys NOTIFY copiedKeysChanged)
    Q_PROPERTY(double offeredWidth READ offeredWidth WRITE setOfferedWidth NOTIFY offeredWidthChanged)
    // The view's window is in front: the session hands on streamed text more often there.
    Q_PROPERTY(bool shownInFront READ shownInFront WRITE setShownInFront NOTIFY shownInFrontChanged)
    Q_PROPERTY(double bubbleMaxWidth READ bubbleMaxWidth NOTIFY offeredWidthChanged)

public:
    static constexpr auto copiedDuration = std::chrono::milliseconds(1400);

    AgentChatTranscriptViewModel(AgentChatSession& session, Clock& clock, AgentChatActions actions,
                                 QObject* parent = nullptr);
    ~AgentChatTranscriptViewModel() override;

    AgentChatRowListModel* messages() const { return m_messages; }
    AgentChatRowListModel* followUps() const { return m_followUps; }
    AgentChatSearchController* search() const { return m_search; }
    AgentSubagentRoster* roster() const { return m_roster; }
    AgentChatActivityStrip* activity() const { return m_activity; }
    // The block rows of a message on the page; null for another.
    AgentChatRowListModel* blocks(const QString& messageID) const { return m_blockModels.value(messageID); }
    AgentChatSession* session() const;

    int historyPage() const { return int(m_historyPage); }
    void setHistoryPage(int page);
    int scrollRevision() const { return m_scrollRevision; }
    const AgentChatRenderingPolicy::MessageWindow& window() const { return m_window; }
    QString agentName() const;
    QString agentSymbol() const;
    QColor agentTint() const;
    QString pagerLabel() const;
    bool showsPager() const { return m_window.range.count() < m_window.totalCount; }
    bool canShowEarlier() const { return m_window.range.lower > 0; }
    bool canShowNewer() const { return m_window.range.upper < m_window.totalCount; }
    bool transcriptIsEmpty() const { return m_window.totalCount == 0; }
    bool showsLiveStatus() const { return m_historyPage == 0; }
    bool showsPendingTurn() const;
    bool showsEndedState() const;
    bool reopened() const;
    QString emptyTitle() const;
    QString emptySubtitle() const;
    QString endedLine() const;
    bool canSteerQueuedFollowUp() const;
    QString sendNowHelp() const;
    QString selectedMessageID() const;
    QStringList copiedKeys() const { return QStringList(m_copied.cbegin(), m_copied.cend()); }
    double offeredWidth() const { return m_offeredWidth; }
    void setOfferedWidth(double width);
    bool shownInFront() const { return m_shownInFront; }
    void setShownInFront(bool inFront);
    double bubbleMaxWidth() const;

    Q_INVOKABLE void showEarlier();
    Q_INVOKABLE void showNewer();
    Q_INVOKABLE void showLatest();
    // Another 8,000 characters of a prompt, a block's text (a reply, a thinking text, a
    // tool call's output) or a follow-up.
    Q_INVOKABLE void showMorePrompt(const QString& messageID);
    Q_INVOKABLE void showMoreBlock(const QString& messageID, const QString& blockID);
    // Opens or closes a block's view (a thinking row, a tool call with a body to show).
    Q_INVOKABLE void toggleBlock(const QString& messageID, const QString& blockID);
    // A tool call's diff: all its lines or the first ones, and another 8,000 characters.
    Q_INVOKABLE void toggleDiff(const QString& messageID, const QString& blockID);
    Q_INVOKABLE void showMoreDiff(const QString& messageID, const QString& blockID);
    Q_INVOKABLE void showMoreFollowUp(const QString& followUpID);
    // The block pager of an assistant turn.
    Q_INVOKABLE void showEarlierBlocks(const QString& messageID);
    Q_INVOKABLE void showNewerBlocks(const QString& messageID);
    Q_INVOKABLE void showLatestBlocks(const QString& messageID);
    // Puts `text` on the clipboard; the button under `key` reads "Copied" for 1.4 s.
    Q_INVOKABLE void copy(const QString& key, const QString& text);
    Q_INVOKABLE void restoreFollowUpToDraft(const QString& followUpID);
    Q_INVOKABLE void sendFollowUpNow(const QString& followUpID);
    Q_INVOKABLE void startNewChat();
    // Answers the permission request of a shown card with one of its own options, as the
    // card was drawn; the session decides whether it still may go out.
    Q_INVOKABLE void respond(const QString& messageID, const QString& requestID, const QString& optionID);
    // Return ("return") or Escape ("escape") pressed where the card's keys count: answers
    // the one shown button that carries the key, and nothing when none or several do.
    // True when it answered.
    Q_INVOKABLE bool respondByKey(const QString& key);
    // A view showing a live clock came on screen (or left it), under a key of its own.
    Q_INVOKABLE void setClockShown(const QString& key, bool shown);

Q_SIGNALS:
    void changed();
    void historyPageChanged();
    void scrollRevisionChanged();
    void copiedKeysChanged();
    void offeredWidthChanged();
    void shownInFrontChanged();
    // Where the view scrolls; it lets its layout settle first.
    void scrollToBottomRequested();
    void scrollToTopRequested();
    void scrollToMessageRequested(const QString& messageID);

private:
    struct RowState {
        qsizetype promptCharacters = AgentChatRenderingPolicy::characterWindowStep;
        qsizetype blockPage = 0;
        // Block id to what its view keeps.
        QHash<QString, AgentChatBlockViewState> blocks;

        friend bool operator==(const RowState&, const RowState&) = default;
    };
    // What a row was last built from; an equal message, state and selection give the same row.
    struct BuiltRow {
        AgentChatMessage message;
        RowState state;
        std::optional<QString> selectedMatchID;
        // The seconds its live thinking clocks showed.
        QList<qint64> clockSeconds;
        AgentChatRowListModel::Row row;
    };

    void sync();
    void rebuild();
    void rebuildMessages();
    AgentChatRowListModel::Row buildRow(const AgentChatMessage& message, RowState& state,
                                        const std::optional<AgentChatSearchMatch>& match);
    void rebuildFollowUps();
    void pageChanged();
    void selectionChanged();
    void conversationChanged();
    void revealSelectedMatch();
    qsizetype pageOf(qsizetype messageIndex) const;
    std::size_t signature() const;
    void setBlockPage(const QString& messageID, qsizetype page);
    // Changes the view state of a block of a row on the page and redraws it.
    void changeBlock(const QString& messageID, const QString& blockID,
                     const std::function<void(AgentChatBlockViewState&, const AgentChatBlock&)>& change);
    QVariant blockView(const QString& messageID, const AgentChatBlock& block, const AgentChatBlockViewState& state,
                       const AgentChatBlockContext& context);
    // The request of a card on the page as its row was last built; null for another.
    const AgentPermissionRequest* shownPermission(const QString& messageID, const QString& requestID) const;

    QPointer<AgentChatSession> m_session;
    bool m_shownInFront = true;
    Clock& m_clock;
    AgentChatActions m_actions;
    AgentChatRowListModel* m_messages;
    AgentChatRowListModel* m_followUps;
    AgentChatSearchController* m_search;
    AgentSubagentRoster* m_roster;
    AgentChatActivityStrip* m_activity;
    std::unique_ptr<AgentChatLiveClock> m_liveClock;
    QHash<QString, AgentChatRowListModel*> m_blockModels;
    // The reply texts' documents, by message id and block id joined with "|".
    QHash<QString, AgentMarkdownDocument*> m_documents;
    QHash<QString, RowState> m_rows;
    QHash<QString, BuiltRow> m_built;
    QHash<QString, qsizetype> m_followUpCharacters;
    QSet<QString> m_copied;
    qsizetype m_historyPage = 0;
    AgentChatRenderingPolicy::MessageWindow m_window;
    std::optional<QString> m_conversationID;
    std::optional<std::size_t> m_signature;
    int m_scrollRevision = 0;
    std::optional<QString> m_selectedMatchID;
    double m_offeredWidth = 0;
};

}  // namespace qm
