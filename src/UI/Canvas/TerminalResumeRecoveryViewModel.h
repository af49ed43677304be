#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

namespace qm {

class CanvasViewModel;
class TerminalSession;
class TerminalSessionViewModel;

// The panel over an agent card whose relaunch could not resume its saved conversation:
// the session's failure text and the three ways on, each a request to the canvas store,
// which relaunches the card; and the conversation picker sheet it opens. It changes
// nothing itself. The sheet closes on a choice only once the store took it, so a refused
// one can be made again or cancelled. Main thread only.
class TerminalResumeRecoveryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_MOC_INCLUDE("UI/Canvas/TerminalSessionViewModel.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY bindingChanged)
    Q_PROPERTY(qm::TerminalSessionViewModel* session READ session WRITE setSession NOTIFY bindingChanged)
    // The session's failure text; empty once it is cleared.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // "Retry saved conversation" is offered: the session is bound to a conversation.
    Q_PROPERTY(bool offersRetry READ offersRetry NOTIFY changed)
    // The agent's raw value and the session's folder, for the picker.
    Q_PROPERTY(QString agent READ agent NOTIFY bindingChanged)
    Q_PROPERTY(QString directory READ directory NOTIFY bindingChanged)
    Q_PROPERTY(bool pickerShown READ pickerShown NOTIFY pickerShownChanged)
    // The picker's subtitle: what holds an open conversation back, for an agent that
    // keeps it to its own window; empty for the rest.
    Q_PROPERTY(QString pickerSubtitle READ pickerSubtitle NOTIFY bindingChanged)

public:
    explicit TerminalResumeRecoveryViewModel(QObject* parent = nullptr);
    ~TerminalResumeRecoveryViewModel() override;

    CanvasViewModel* canvas() const { return m_canvas.data(); }
    void setCanvas(CanvasViewModel* canvas);
    TerminalSessionViewModel* session() const { return m_session.data(); }
    void setSession(TerminalSessionViewModel* session);

    QString message() const;
    bool offersRetry() const;
    QString agent() const;
    QString directory() const;
    QString pickerSubtitle() const;
    bool pickerShown() const { return m_pickerShown; }

    // The panel's buttons; what the store answers changes nothing here.
    Q_INVOKABLE void retrySavedConversation();
    Q_INVOKABLE void chooseConversation();
    Q_INVOKABLE void startNewChat();
    // The picker's answers: a choice closes the sheet only when the store relaunched the card.
    Q_INVOKABLE void cancelPicker();
    Q_INVOKABLE void continueWith(const QString& conversationID);
    Q_INVOKABLE void startNewFromPicker();

Q_SIGNALS:
    void bindingChanged();
    void changed();
    void pickerShownChanged();

private:
    TerminalSession* terminal() const;
    bool resume(const QString& conversationID);
    bool startNew();
    void setPickerShown(bool shown);
    void rebind();

    QPointer<CanvasViewModel> m_canvas;
    QPointer<TerminalSessionViewModel> m_session;
    QList<QMetaObject::Connection> m_connections;
    bool m_pickerShown = false;
};

}  // namespace qm
