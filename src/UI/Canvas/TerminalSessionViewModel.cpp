#include "UI/Canvas/TerminalSessionViewModel.h"

#include <QQuickItem>

#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

// Programs name their window by escape sequence: what reaches a header is shown as
// typed, with nothing that could break the line or reorder what a reader sees.
QString sessionDisplayText(const QString& text) { return DisplayText::withoutControlOrBidiCharacters(text); }

}  // namespace

TerminalSessionViewModel::TerminalSessionViewModel(TerminalSession& session, const TerminalItemProvider& itemProvider,
                                                   QObject* parent)
    : QObject(parent), m_session(&session), m_terminalItem(itemProvider ? itemProvider(session) : nullptr) {
    connect(&session, &TerminalSession::titleChanged, this, &TerminalSessionViewModel::titleChanged);
    connect(&session, &TerminalSession::taskSummaryChanged, this, &TerminalSessionViewModel::taskSummaryChanged);
    connect(&session, &TerminalSession::isTextSelectionEnabledChanged, this,
            &TerminalSessionViewModel::selectionChanged);
    connect(&session, &TerminalSession::resumeFailureChanged, this, &TerminalSessionViewModel::resumeFailureChanged);
    // The status reads the runtime state, the attention message and the composer,
    // which follows the prompt signal, deliveries and the application's own drafts.
    for (auto signal : {&TerminalSession::runtimeStateChanged, &TerminalSession::attentionMessageChanged,
                        &TerminalSession::isRunningChanged, &TerminalSession::activitySignalChanged,
                        &TerminalSession::injectionDeliveryChanged, &TerminalSession::authoredDraftChanged}) {
        connect(&session, signal, this, &TerminalSessionViewModel::refreshStatus);
    }
    connect(&session, &QObject::destroyed, this, [this] {
        Q_EMIT titleChanged();
        Q_EMIT taskSummaryChanged();
        Q_EMIT selectionChanged();
        Q_EMIT resumeFailureChanged();
        refreshStatus();
    });
    m_statusText = TerminalNodeStatusPolicy::statusText(status());
}

TerminalSessionViewModel::~TerminalSessionViewModel() = default;

TerminalSession* TerminalSessionViewModel::session() const { return m_session.data(); }

QString TerminalSessionViewModel::title() const {
    return m_session ? sessionDisplayText(m_session->title()) : QString();
}

QString TerminalSessionViewModel::taskSummary() const {
    return m_session ? sessionDisplayText(m_session->taskSummary().trimmed()).trimmed() : QString();
}

QString TerminalSessionViewModel::agentName() const { return m_session ? displayName(m_session->agent) : QString(); }

QColor TerminalSessionViewModel::tint() const {
    if (!m_session) return {};
    const AgentTint t = qm::tint(m_session->agent);
    return QColor::fromRgbF(float(t.red), float(t.green), float(t.blue), float(t.opacity));
}

bool TerminalSessionViewModel::isTextSelectionEnabled() const {
    return m_session && m_session->isTextSelectionEnabled();
}

QString TerminalSessionViewModel::selectionSymbol() const {
    return isTextSelectionEnabled() ? QStringLiteral("text.cursor") : QStringLiteral("cursorarrow.click.2");
}

QString TerminalSessionViewModel::selectionHelp() const {
    return isTextSelectionEnabled()
               ? QStringLiteral(
                     "Output selection mode — drag to select; Ctrl+Shift+C copies. Click for prompt interaction.")
               : QStringLiteral("Prompt interaction on — click and edit in the agent; Shift-drag selects output.");
}

QString TerminalSessionViewModel::selectionAccessibleName() const {
    return isTextSelectionEnabled() ? QStringLiteral("Terminal output selection enabled")
                                    : QStringLiteral("Coding agent prompt interaction enabled");
}

TerminalNodeStatusPolicy::SessionStatus TerminalSessionViewModel::status() const {
    if (!m_session) return {};
    std::optional<QString> attention = m_session->attentionMessage();
    if (attention) attention = sessionDisplayText(*attention);
    return {.agent = m_session->agent,
            .runtimeState = m_session->runtimeState(),
            .composerState = m_session->deliveryComposerState(),
            .attentionMessage = attention,
            .shellSignal = m_session->shellPromptSignal(),
            .promptQueued = m_session->queuedInjectionCount() > 0};
}

QString TerminalSessionViewModel::resumeFailure() const {
    return m_session && m_session->resumeFailure() ? *m_session->resumeFailure() : QString();
}

void TerminalSessionViewModel::toggleTextSelection() {
    if (m_session) m_session->toggleTextSelection();
}

void TerminalSessionViewModel::refreshStatus() {
    std::optional<QString> next = m_session ? TerminalNodeStatusPolicy::statusText(status()) : std::optional<QString>();
    if (next == m_statusText) return;
    m_statusText = std::move(next);
    Q_EMIT statusChanged();
}

}  // namespace qm
