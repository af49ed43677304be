#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Foundation/Runtime/Clock.h"
#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

class AgentAttentionCenter;
class AgentAttentionNotifier;
class AttentionInboxListModel;
class WorkspaceStore;

// The attention views' side of the agent attention center: the rail card's texts for
// the newest event whose card is up, the bell's look, the inbox's rows and its
// notification prompt. Every action goes to the center or the notifier; the views
// keep no state of their own beyond hover. The inbox's relative times beat on the
// clock only while the inbox is open. Main thread only.
class AttentionViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_MOC_INCLUDE("UI/Hud/AttentionInboxListModel.h")
    // The rail card. When the last card goes, its texts stay while it leaves.
    Q_PROPERTY(bool hasCard READ hasCard NOTIFY cardChanged)
    Q_PROPERTY(QString cardEventId READ cardEventId NOTIFY cardChanged)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY cardChanged)
    Q_PROPERTY(QString cardDetail READ cardDetail NOTIFY cardChanged)
    // Empty without a workspace name; cardInOtherWorkspace says which weight it takes.
    Q_PROPERTY(QString cardWorkspaceLine READ cardWorkspaceLine NOTIFY cardChanged)
    Q_PROPERTY(bool cardInOtherWorkspace READ cardInOtherWorkspace NOTIFY cardChanged)
    Q_PROPERTY(QString cardRepeatBadge READ cardRepeatBadge NOTIFY cardChanged)
    // Raw kind: "finished", "failed" or "needsYou".
    Q_PROPERTY(QString cardKind READ cardKind NOTIFY cardChanged)
    Q_PROPERTY(QString cardKindSymbol READ cardKindSymbol NOTIFY cardChanged)
    Q_PROPERTY(QString cardAgentSymbol READ cardAgentSymbol NOTIFY cardChanged)
    Q_PROPERTY(QColor cardAgentTint READ cardAgentTint NOTIFY cardChanged)
    Q_PROPERTY(QString cardHelp READ cardHelp NOTIFY cardChanged)
    Q_PROPERTY(QString cardAccessibleDescription READ cardAccessibleDescription NOTIFY cardChanged)
    // The bell.
    Q_PROPERTY(bool hasEvents READ hasEvents NOTIFY bellChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY bellChanged)
    Q_PROPERTY(QString bellSymbol READ bellSymbol NOTIFY bellChanged)
    // The most severe unread kind's raw value; "read" with only read events, "empty" with none.
    Q_PROPERTY(QString bellColorKey READ bellColorKey NOTIFY bellChanged)
    // Empty while nothing is unread.
    Q_PROPERTY(QString bellBadge READ bellBadge NOTIFY bellChanged)
    Q_PROPERTY(QString bellHelp READ bellHelp NOTIFY bellChanged)
    Q_PROPERTY(QString bellAccessibleValue READ bellAccessibleValue NOTIFY bellChanged)
    // The inbox.
    Q_PROPERTY(bool isInboxPresented READ isInboxPresented WRITE setInboxPresented NOTIFY isInboxPresentedChanged)
    Q_PROPERTY(qm::AttentionInboxListModel* inbox READ inbox CONSTANT)
    // "request" (ask for notifications), "openSettings" (they were refused) or "none".
    Q_PROPERTY(QString notificationPrompt READ notificationPrompt NOTIFY notificationPromptChanged)

public:
    // `notifier` and `workspaces` may be null: then no prompt shows and no group is current.
    // `openNotificationSettings` opens the system's notification settings for the application.
    AttentionViewModel(AgentAttentionCenter& center, AgentAttentionNotifier* notifier, WorkspaceStore* workspaces,
                       Clock& clock, std::function<void()> openNotificationSettings, QObject* parent = nullptr);
    ~AttentionViewModel() override;

    bool hasCard() const { return m_hasCard; }
    QString cardEventId() const;
    QString cardTitle() const;
    QString cardDetail() const;
    QString cardWorkspaceLine() const;
    bool cardInOtherWorkspace() const;
    QString cardRepeatBadge() const;
    QString cardKind() const;
    QString cardKindSymbol() const;
    QString cardAgentSymbol() const;
    QColor cardAgentTint() const;
    QString cardHelp() const;
    QString cardAccessibleDescription() const;

    bool hasEvents() const;
    int unreadCount() const;
    QString bellSymbol() const;
    QString bellColorKey() const;
    QString bellBadge() const;
    QString bellHelp() const;
    QString bellAccessibleValue() const;

    bool isInboxPresented() const;
    void setInboxPresented(bool presented);
    AttentionInboxListModel* inbox() const { return m_inbox; }
    QString notificationPrompt() const;

    Q_INVOKABLE void toggleInbox();
    Q_INVOKABLE void open(const QString& id);
    Q_INVOKABLE void dismissCard(const QString& id);
    Q_INVOKABLE void dismiss(const QString& id);
    Q_INVOKABLE void dismissAll();
    Q_INVOKABLE void requestAuthorization();
    Q_INVOKABLE void openNotificationSettings();

Q_SIGNALS:
    void cardChanged();
    void bellChanged();
    void isInboxPresentedChanged();
    void notificationPromptChanged();

private:
    void syncEvents();
    void syncInbox();
    void syncBeat();

    QPointer<AgentAttentionCenter> m_center;
    QPointer<AgentAttentionNotifier> m_notifier;
    QPointer<WorkspaceStore> m_workspaces;
    Clock& m_clock;
    std::function<void()> m_openNotificationSettings;
    AttentionInboxListModel* m_inbox;
    // The first rail event, its outside texts made single lines; kept once the rail
    // empties, so the leaving card still reads as it did.
    std::optional<AgentAttentionEvent> m_card;
    bool m_hasCard = false;
    ScopedTimer m_beat;
};

}  // namespace qm
