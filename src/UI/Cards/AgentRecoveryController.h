#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "Core/AppShell/TerminalPresentationMode.h"

namespace qm {

class CanvasStore;

// How one agent card finds its way back to a conversation: what the restoration view of
// a card that could not reopen shows and does, and the card's one recovery picker sheet,
// which that view and the Terminal/TUI switch open (the switch also for the store's
// requests to choose a conversation). Every choice is a call on the canvas store, held
// weakly; relaunches run on without being awaited. Main thread only.
class AgentRecoveryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each card's view model owns its own.")
    // The card's failure text, each line made one safe line, or "Terminal ended".
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    // The card could not be reopened: its choices are offered.
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY changed)
    // "Retry saved conversation" is offered.
    Q_PROPERTY(bool hasExactConversation READ hasExactConversation NOTIFY changed)
    // The agent's raw value; empty for a card that is no agent.
    Q_PROPERTY(QString agent READ agent NOTIFY changed)
    Q_PROPERTY(bool pickerShown READ pickerShown NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerTitle READ pickerTitle NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerSubtitle READ pickerSubtitle NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerDirectory READ pickerDirectory NOTIFY pickerChanged)
    // "Terminal" or "TUI": the presentation the switch's choice applies to.
    Q_PROPERTY(QString pickerPresentationLabel READ pickerPresentationLabel NOTIFY pickerChanged)
    // The choice relaunches a card awaiting restoration (else it switches a live card).
    Q_PROPERTY(bool pickerRestoresTerminal READ pickerRestoresTerminal NOTIFY pickerChanged)

public:
    enum class ConversationStart { continuing, startingNew };

    explicit AgentRecoveryController(QObject* parent = nullptr);
    ~AgentRecoveryController() override;

    // The card it serves; a new card closes the picker. Takes up the store's request
    // to choose a conversation for it, if one waits.
    void bind(CanvasStore* store, const QUuid& nodeID);

    QString headline() const;
    bool hasFailure() const;
    bool hasExactConversation() const;
    QString agent() const;
    bool pickerShown() const { return m_shown; }
    QString pickerTitle() const;
    QString pickerSubtitle() const;
    QString pickerDirectory() const { return m_directory; }
    QString pickerPresentationLabel() const;
    bool pickerRestoresTerminal() const { return m_purpose != Purpose::switchPresentation; }

    // The restoration view's buttons.
    Q_INVOKABLE void retrySavedConversation();
    Q_INVOKABLE void chooseConversation();
    Q_INVOKABLE void startNewChat();
    // The switch asked for `mode` on a card awaiting restoration: the choice relaunches it so.
    void openForRelaunch(TerminalPresentationMode mode);
    // The picker's answers; each closes it before anything else happens. Any other way
    // the sheet closes is a cancel.
    Q_INVOKABLE void cancelPicker();
    Q_INVOKABLE void continueWith(const QString& conversationID);
    Q_INVOKABLE void startNewFromPicker();

    // Relaunches the card awaiting restoration; without a presentation it gets its saved one.
    void retryRestoration(const std::optional<QString>& conversationID, ConversationStart start,
                          std::optional<TerminalPresentationMode> presentation = std::nullopt);

Q_SIGNALS:
    void changed();
    void pickerChanged();

private:
    enum class Purpose {
        restoration,             // the restoration view's "Choose conversation"
        relaunchInPresentation,  // a pill of a card awaiting restoration
        switchPresentation,      // the store asked for a choice before a switch
    };

    void takeConversationChoiceRequest();
    void open(Purpose purpose, TerminalPresentationMode mode);
    void close();
    void complete(const std::optional<QString>& conversationID, ConversationStart start);
    // The folder a choice lists: the terminal session's, else the one saved for the card.
    QString choiceDirectory() const;

    QPointer<CanvasStore> m_store;
    QUuid m_nodeID;
    QList<QMetaObject::Connection> m_connections;
    bool m_shown = false;
    Purpose m_purpose = Purpose::restoration;
    TerminalPresentationMode m_presentation = TerminalPresentationMode::tui;
    QString m_directory;
};

}  // namespace qm
