#pragma once

#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>

#include "UI/Cards/AgentRestartQuestion.h"

namespace qm {

class AgentChatSession;
class CanvasStore;

// What the bar along the top of a chat card shows and does over the card's chat session:
// New chat and the saved-chats popover, the context and rate-limit gauges, the status
// pill, the folder and git chips. It holds only whether the popover is open, the width
// the bar was offered and the restart question; everything else is read from the session
// when asked, and every change goes through the canvas store. Replacing the conversation
// while the agent is busy asks first. Text from outside (folder, branch, titles, errors)
// comes out as one safe line. Main thread only.
class AgentSessionStripModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat card")
    // The bar's width as laid out; below 640 it is compact.
    Q_PROPERTY(double offeredWidth READ offeredWidth WRITE setOfferedWidth NOTIFY offeredWidthChanged)
    Q_PROPERTY(bool compact READ compact NOTIFY offeredWidthChanged)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    // The agent's raw value, as the conversation picker takes it.
    Q_PROPERTY(QString agent READ agent NOTIFY changed)
    Q_PROPERTY(QColor tint READ tint NOTIFY changed)
    Q_PROPERTY(QString newChatHelp READ newChatHelp NOTIFY changed)
    Q_PROPERTY(QString chatsHelp READ chatsHelp NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool showConversations READ showConversations NOTIFY showConversationsChanged)
    Q_PROPERTY(QString directory READ directory NOTIFY changed)
    Q_PROPERTY(QString folderName READ folderName NOTIFY changed)
    Q_PROPERTY(QString folderHelp READ folderHelp NOTIFY changed)
    Q_PROPERTY(bool hasGitBranch READ hasGitBranch NOTIFY changed)
    Q_PROPERTY(QString gitBranch READ gitBranch NOTIFY changed)
    Q_PROPERTY(bool gitDirty READ gitDirty NOTIFY changed)
    Q_PROPERTY(QString gitHelp READ gitHelp NOTIFY changed)
    // "" while the agent has reported no conversation.
    Q_PROPERTY(QString currentConversationID READ currentConversationID NOTIFY changed)
    Q_PROPERTY(QString currentConversationTitle READ currentConversationTitle NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    // "info", "ok", "busy", "bad" or "off": the chat palette's colour of that name.
    Q_PROPERTY(QString statusColorKey READ statusColorKey NOTIFY changed)
    Q_PROPERTY(bool statusThrobbing READ statusThrobbing NOTIFY changed)
    Q_PROPERTY(QString statusHelp READ statusHelp NOTIFY changed)
    Q_PROPERTY(QString statusAccessibleName READ statusAccessibleName NOTIFY changed)
    Q_PROPERTY(bool usageShown READ usageShown NOTIFY changed)
    Q_PROPERTY(double usageFraction READ usageFraction NOTIFY changed)
    // "100%".
    Q_PROPERTY(QString usagePercentText READ usagePercentText NOTIFY changed)
    Q_PROPERTY(QString usageHelp READ usageHelp NOTIFY changed)
    Q_PROPERTY(QString usageAccessibleName READ usageAccessibleName NOTIFY changed)
    Q_PROPERTY(bool rateLimitShown READ rateLimitShown NOTIFY changed)
    Q_PROPERTY(double rateLimitFill READ rateLimitFill NOTIFY changed)
    Q_PROPERTY(QString rateLimitPercentText READ rateLimitPercentText NOTIFY changed)
    Q_PROPERTY(QString rateLimitLabel READ rateLimitLabel NOTIFY changed)
    Q_PROPERTY(QString rateLimitHelp READ rateLimitHelp NOTIFY changed)
    // The restart question as AgentRestartConfirmation shows it; null while none is asked.
    Q_PROPERTY(QVariant pendingRestart READ pendingRestart NOTIFY pendingRestartChanged)

public:
    static constexpr double compactWidthBelow = 640;

    // `canvas` carries out every change; none changes nothing.
    AgentSessionStripModel(AgentChatSession& session, QUuid nodeID, CanvasStore* canvas, QObject* parent = nullptr);
    ~AgentSessionStripModel() override;

    double offeredWidth() const { return m_offeredWidth; }
    void setOfferedWidth(double width);
    bool compact() const { return m_offeredWidth < compactWidthBelow; }
    QString name() const;
    QString agent() const;
    QColor tint() const;
    QString newChatHelp() const;
    QString chatsHelp() const;
    // The agent works on a turn or waits for an approval: replacing its conversation
    // interrupts it.
    bool busy() const;
    bool showConversations() const { return m_showConversations; }
    QString directory() const;
    QString folderName() const;
    QString folderHelp() const;
    bool hasGitBranch() const;
    QString gitBranch() const;
    bool gitDirty() const;
    QString gitHelp() const;
    QString currentConversationID() const;
    QString currentConversationTitle() const;
    QString statusLabel() const;
    QString statusColorKey() const;
    bool statusThrobbing() const;
    QString statusHelp() const;
    QString statusAccessibleName() const;
    bool usageShown() const;
    double usageFraction() const;
    QString usagePercentText() const;
    QString usageHelp() const;
    QString usageAccessibleName() const;
    bool rateLimitShown() const;
    double rateLimitFill() const;
    QString rateLimitPercentText() const;
    QString rateLimitLabel() const;
    QString rateLimitHelp() const;
    QVariant pendingRestart() const { return m_question.viewValue(); }

    // Opens a fresh conversation in the card, asking first while the agent is busy.
    Q_INVOKABLE void newChat();
    // Opens or closes the saved-chats popover.
    Q_INVOKABLE void toggleChats();
    // The popover went away without a choice.
    Q_INVOKABLE void closeChats();
    // The picker's choices: each closes the popover, then reopens the conversation
    // (asking first while busy). The one already open is only closed over.
    Q_INVOKABLE void chooseLatest();
    Q_INVOKABLE void chooseConversation(const QString& conversationID, const QString& title);
    // The restart question's answers, as the confirmation reports them.
    Q_INVOKABLE void confirmRestart(const QString& requestID);
    Q_INVOKABLE void dismissRestart();

Q_SIGNALS:
    void changed();
    void offeredWidthChanged();
    void showConversationsChanged();
    void pendingRestartChanged();

private:
    struct Status {
        QString label;
        QString colorKey;
        bool throbbing = false;
    };
    Status status() const;
    // Runs `perform` now, or asks `title` first while the agent is busy.
    void replaceConversation(const QString& title, const QString& message, std::function<void()> perform);
    void setShowConversations(bool shown);

    QPointer<AgentChatSession> m_session;
    const QUuid m_nodeID;
    QPointer<CanvasStore> m_canvas;
    double m_offeredWidth = compactWidthBelow;
    bool m_showConversations = false;
    AgentRestartQuestion m_question;
};

}  // namespace qm
