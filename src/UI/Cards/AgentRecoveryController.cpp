#include "UI/Cards/AgentRecoveryController.h"

#include <QStringList>

#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {
namespace {

QString presentationLabel(TerminalPresentationMode mode) {
    return mode == TerminalPresentationMode::tui ? QStringLiteral("TUI") : QStringLiteral("Terminal");
}

// Outside text shown whole: each line one safe line, the line breaks kept.
QString safeLines(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) line = DisplayText::singleLine(line);
    return lines.join(u'\n');
}

}  // namespace

AgentRecoveryController::AgentRecoveryController(QObject* parent) : QObject(parent) {}

AgentRecoveryController::~AgentRecoveryController() = default;

void AgentRecoveryController::bind(CanvasStore* store, const QUuid& nodeID) {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    if (m_store != store || m_nodeID != nodeID) close();
    m_store = store;
    m_nodeID = nodeID;
    if (store) {
        m_connections.append(connect(store, &CanvasStore::nodesChanged, this, &AgentRecoveryController::changed));
        m_connections.append(connect(&store->presentations(),
                                     &CanvasPresentationSwitcher::conversationChoiceRequestsChanged, this,
                                     &AgentRecoveryController::takeConversationChoiceRequest));
    }
    Q_EMIT changed();
    takeConversationChoiceRequest();
}

QString AgentRecoveryController::headline() const {
    const std::optional<CanvasNode> node = m_store ? m_store->node(m_nodeID) : std::nullopt;
    if (!node || !node->restorationFailure || node->restorationFailure->isEmpty()) return tr("Terminal ended");
    return safeLines(*node->restorationFailure);
}

bool AgentRecoveryController::hasFailure() const {
    const std::optional<CanvasNode> node = m_store ? m_store->node(m_nodeID) : std::nullopt;
    return node && node->restorationFailure.has_value();
}

bool AgentRecoveryController::hasExactConversation() const {
    return m_store && m_store->restorer().restorationHasExactConversation(m_nodeID);
}

QString AgentRecoveryController::agent() const {
    const std::optional<CanvasNode> node = m_store ? m_store->node(m_nodeID) : std::nullopt;
    if (!node || !node->isTerminal()) return {};
    return rawValue(std::get<TerminalNodeContent>(node->content).agent);
}

QString AgentRecoveryController::pickerTitle() const {
    return m_purpose == Purpose::restoration ? tr("Continue a saved conversation")
                                             : tr("Choose the conversation to continue");
}

QString AgentRecoveryController::pickerSubtitle() const {
    if (m_purpose == Purpose::restoration) return tr("Select the exact conversation, then press Continue.");
    return tr("Choose a saved conversation or start a new chat in ") + presentationLabel(m_presentation) + tr(" mode.");
}

QString AgentRecoveryController::pickerPresentationLabel() const { return presentationLabel(m_presentation); }

void AgentRecoveryController::retrySavedConversation() {
    retryRestoration(std::nullopt, ConversationStart::continuing);
}

void AgentRecoveryController::chooseConversation() {
    // The picker lists one agent's conversations: a card that is no agent has none to offer.
    if (agent().isEmpty()) return;
    open(Purpose::restoration, m_presentation);
}

void AgentRecoveryController::startNewChat() { retryRestoration(std::nullopt, ConversationStart::startingNew); }

void AgentRecoveryController::openForRelaunch(TerminalPresentationMode mode) {
    open(Purpose::relaunchInPresentation, mode);
}

void AgentRecoveryController::takeConversationChoiceRequest() {
    if (!m_store || m_nodeID.isNull()) return;
    const auto& requests = m_store->presentations().conversationChoiceRequests();
    const auto found = requests.constFind(m_nodeID);
    if (found == requests.constEnd()) return;
    const TerminalPresentationMode mode = found.value();
    m_store->presentations().clearConversationChoiceRequest(m_nodeID);
    // One choice at a time: a request while the picker is open is dropped.
    if (m_shown) return;
    open(Purpose::switchPresentation, mode);
}

void AgentRecoveryController::cancelPicker() { close(); }

void AgentRecoveryController::continueWith(const QString& conversationID) {
    complete(conversationID, ConversationStart::continuing);
}

void AgentRecoveryController::startNewFromPicker() { complete(std::nullopt, ConversationStart::startingNew); }

void AgentRecoveryController::retryRestoration(const std::optional<QString>& conversationID, ConversationStart start,
                                               std::optional<TerminalPresentationMode> presentation) {
    if (!m_store || m_nodeID.isNull()) return;
    // Not awaited: the relaunch holds the store weakly, and its outcome shows on the card
    // (a running session, or a new failure text).
    m_store->restorer().retryRestoredTerminal(m_nodeID, conversationID, start == ConversationStart::startingNew,
                                              presentation);
}

void AgentRecoveryController::open(Purpose purpose, TerminalPresentationMode mode) {
    if (!m_store || m_nodeID.isNull()) return;
    m_purpose = purpose;
    m_presentation = mode;
    m_directory = choiceDirectory();
    m_shown = true;
    Q_EMIT pickerChanged();
}

void AgentRecoveryController::close() {
    if (!m_shown) return;
    m_shown = false;
    Q_EMIT pickerChanged();
}

void AgentRecoveryController::complete(const std::optional<QString>& conversationID, ConversationStart start) {
    const Purpose purpose = m_purpose;
    const TerminalPresentationMode mode = m_presentation;
    close();
    if (!m_store) return;
    switch (purpose) {
    case Purpose::restoration: retryRestoration(conversationID, start); break;
    case Purpose::relaunchInPresentation: retryRestoration(conversationID, start, mode); break;
    case Purpose::switchPresentation:
        m_store->presentations().setPresentation(m_nodeID, mode, conversationID,
                                                 start == ConversationStart::startingNew);
        break;
    }
}

QString AgentRecoveryController::choiceDirectory() const {
    if (const TerminalSession* session = m_store->terminalSession(m_nodeID)) return session->directory;
    return m_store->restorer().restorationDirectory(m_nodeID);
}

}  // namespace qm
