#include "UI/Canvas/TerminalResumeRecoveryViewModel.h"

#include <QQuickItem>

#include "Agents/Kinds/AgentProfile.h"
#include "Canvas/Store/CanvasStore.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/TerminalSessionViewModel.h"

namespace qm {

TerminalResumeRecoveryViewModel::TerminalResumeRecoveryViewModel(QObject* parent) : QObject(parent) {}

TerminalResumeRecoveryViewModel::~TerminalResumeRecoveryViewModel() = default;

void TerminalResumeRecoveryViewModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    Q_EMIT bindingChanged();
}

void TerminalResumeRecoveryViewModel::setSession(TerminalSessionViewModel* session) {
    if (m_session == session) return;
    m_session = session;
    rebind();
}

void TerminalResumeRecoveryViewModel::rebind() {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    if (m_session) {
        m_connections.append(connect(m_session.data(), &TerminalSessionViewModel::resumeFailureChanged, this,
                                     &TerminalResumeRecoveryViewModel::changed));
        if (TerminalSession* session = terminal())
            m_connections.append(connect(session, &TerminalSession::conversationIDChanged, this,
                                         &TerminalResumeRecoveryViewModel::changed));
    }
    Q_EMIT bindingChanged();
    Q_EMIT changed();
}

TerminalSession* TerminalResumeRecoveryViewModel::terminal() const {
    return m_session ? m_session->session() : nullptr;
}

QString TerminalResumeRecoveryViewModel::message() const { return m_session ? m_session->resumeFailure() : QString(); }

bool TerminalResumeRecoveryViewModel::offersRetry() const {
    const TerminalSession* session = terminal();
    if (!session || !session->conversationID()) return false;
    // An identifier the agent never wrote a turn under holds nothing to retry.
    return !m_canvas || m_canvas->store().agents().holdsSavedConversation(*session->conversationID(), session->agent,
                                                                          session->directory);
}

QString TerminalResumeRecoveryViewModel::pickerSubtitle() const {
    const TerminalSession* session = terminal();
    // Only an agent whose writer holds its conversation keeps an open one to its window.
    if (!session || agentProfile(session->agent).conversation.liveLookup != AgentConversationLookup::writerLocks)
        return {};
    return QStringLiteral("Open conversations stay with their current ") + displayName(session->agent) +
           QStringLiteral(" window.");
}

QString TerminalResumeRecoveryViewModel::agent() const {
    const TerminalSession* session = terminal();
    return session ? rawValue(session->agent) : QString();
}

QString TerminalResumeRecoveryViewModel::directory() const {
    const TerminalSession* session = terminal();
    return session ? session->directory : QString();
}

void TerminalResumeRecoveryViewModel::retrySavedConversation() {
    const TerminalSession* session = terminal();
    if (!session || !session->conversationID()) return;
    // Refused, the panel stays as it is; the store tells the user why where it has a reason.
    (void)resume(*session->conversationID());
}

void TerminalResumeRecoveryViewModel::chooseConversation() { setPickerShown(true); }

void TerminalResumeRecoveryViewModel::startNewChat() {
    // Refused, the panel stays as it is.
    (void)startNew();
}

void TerminalResumeRecoveryViewModel::cancelPicker() { setPickerShown(false); }

void TerminalResumeRecoveryViewModel::continueWith(const QString& conversationID) {
    if (resume(conversationID)) setPickerShown(false);
}

void TerminalResumeRecoveryViewModel::startNewFromPicker() {
    if (startNew()) setPickerShown(false);
}

bool TerminalResumeRecoveryViewModel::resume(const QString& conversationID) {
    const TerminalSession* session = terminal();
    if (!session || !m_canvas) return false;
    // A terminal card's own id is its session's.
    return m_canvas->store().agents().resumeConversation(session->id, conversationID);
}

bool TerminalResumeRecoveryViewModel::startNew() {
    const TerminalSession* session = terminal();
    if (!session || !m_canvas) return false;
    return m_canvas->store().agents().startNewConversation(session->id);
}

void TerminalResumeRecoveryViewModel::setPickerShown(bool shown) {
    if (m_pickerShown == shown) return;
    m_pickerShown = shown;
    Q_EMIT pickerShownChanged();
}

}  // namespace qm
