#include "UI/Cards/AgentSessionStripModel.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Cards/AgentUsageGaugePolicy.h"

QM_LOGGING_CATEGORY(lcSessionStrip, "agent-chat")

namespace qm {
namespace {

using StatusKind = AgentChatStatus::Kind;
using ActivityKind = AgentChatActivity::Kind;

const char* stripFlag(bool value) { return value ? "true" : "false"; }

QString workingLabel(const std::optional<AgentChatActivity>& activity) {
    if (!activity) return QStringLiteral("Working");
    switch (activity->kind) {
    case ActivityKind::retrying: return QStringLiteral("Retrying connection");
    case ActivityKind::diagnostic: return QStringLiteral("Provider notice");
    case ActivityKind::waiting: return QStringLiteral("Waiting for response");
    case ActivityKind::thinking: return QStringLiteral("Thinking");
    case ActivityKind::responding: return QStringLiteral("Responding");
    case ActivityKind::tool: return QStringLiteral("Running tool");
    case ActivityKind::compacting: return QStringLiteral("Compacting conversation");
    case ActivityKind::reconnecting: return QStringLiteral("Reconnecting");
    }
    return QStringLiteral("Working");
}

}  // namespace

AgentSessionStripModel::AgentSessionStripModel(AgentChatSession& session, QUuid nodeID, CanvasStore* canvas,
                                               QObject* parent)
    : QObject(parent), m_session(&session), m_nodeID(nodeID), m_canvas(canvas) {
    connect(&session, &AgentChatSession::changed, this, &AgentSessionStripModel::changed);
    connect(&session, &AgentChatSession::gitBranchChanged, this, &AgentSessionStripModel::changed);
    connect(&session, &AgentChatSession::gitDirtyChanged, this, &AgentSessionStripModel::changed);
    connect(&session, &QObject::destroyed, this, &AgentSessionStripModel::changed);
}

AgentSessionStripModel::~AgentSessionStripModel() = default;

void AgentSessionStripModel::setOfferedWidth(double width) {
    if (width == m_offeredWidth) return;
    m_offeredWidth = width;
    Q_EMIT offeredWidthChanged();
}

QString AgentSessionStripModel::name() const { return m_session ? displayName(m_session->agent()) : QString(); }

QString AgentSessionStripModel::agent() const { return m_session ? rawValue(m_session->agent()) : QString(); }

QColor AgentSessionStripModel::tint() const {
    if (!m_session) return {};
    const AgentTint t = qm::tint(m_session->agent());
    return QColor::fromRgbF(float(t.red), float(t.green), float(t.blue), float(t.opacity));
}

QString AgentSessionStripModel::newChatHelp() const {
    return QStringLiteral("Start a ") + name() + QStringLiteral(" conversation in this card");
}

QString AgentSessionStripModel::chatsHelp() const {
    return QStringLiteral("Search and reopen a saved ") + name() + QStringLiteral(" chat from this folder");
}

bool AgentSessionStripModel::busy() const {
    if (!m_session) return false;
    const StatusKind kind = m_session->transcript().status.kind;
    return kind == StatusKind::working || kind == StatusKind::needsApproval;
}

QString AgentSessionStripModel::directory() const { return m_session ? m_session->directory() : QString(); }

QString AgentSessionStripModel::folderName() const { return DisplayText::folderName(directory()); }

QString AgentSessionStripModel::folderHelp() const { return DisplayText::singleLine(directory()); }

bool AgentSessionStripModel::hasGitBranch() const { return m_session && m_session->gitBranch().has_value(); }

QString AgentSessionStripModel::gitBranch() const {
    return m_session ? DisplayText::singleLine(m_session->gitBranchName()) : QString();
}

bool AgentSessionStripModel::gitDirty() const { return m_session && m_session->gitDirty(); }

QString AgentSessionStripModel::gitHelp() const {
    return gitDirty() ? QStringLiteral("git branch · uncommitted changes") : QStringLiteral("git branch");
}

QString AgentSessionStripModel::currentConversationID() const {
    return m_session ? m_session->transcript().conversationID.value_or(QString()) : QString();
}

QString AgentSessionStripModel::currentConversationTitle() const {
    if (!m_session) return {};
    const AgentChatMessageList& messages = m_session->transcript().messages;
    const auto user =
        std::ranges::find_if(messages, [](const AgentChatMessage& m) { return m.role == AgentChatRole::user; });
    if (user == messages.end()) return QStringLiteral("Current chat · new");
    // One line before the title's white space is collapsed, and after its cut.
    return DisplayText::singleLine(
        TerminalPresentationPolicy::conversationTitle(DisplayText::singleLine(user->plainText())));
}

AgentSessionStripModel::Status AgentSessionStripModel::status() const {
    if (!m_session) return {QStringLiteral("Exited"), QStringLiteral("off"), false};
    if (m_session->isConnecting()) return {QStringLiteral("Starting"), QStringLiteral("info"), true};
    const AgentChatTranscript& transcript = m_session->transcript();
    switch (transcript.status.kind) {
    case StatusKind::starting: return {QStringLiteral("Starting"), QStringLiteral("info"), true};
    case StatusKind::idle: return {QStringLiteral("Ready"), QStringLiteral("ok"), false};
    case StatusKind::working: return {workingLabel(transcript.activity), QStringLiteral("busy"), true};
    case StatusKind::needsApproval: return {QStringLiteral("Needs you"), QStringLiteral("bad"), false};
    case StatusKind::exited: return {QStringLiteral("Exited"), QStringLiteral("off"), false};
    case StatusKind::failed: return {QStringLiteral("Error"), QStringLiteral("bad"), false};
    }
    return {QStringLiteral("Exited"), QStringLiteral("off"), false};
}

QString AgentSessionStripModel::statusLabel() const { return status().label; }

QString AgentSessionStripModel::statusColorKey() const { return status().colorKey; }

bool AgentSessionStripModel::statusThrobbing() const { return status().throbbing; }

QString AgentSessionStripModel::statusHelp() const {
    if (m_session && m_session->transcript().lastError)
        return DisplayText::singleLine(*m_session->transcript().lastError);
    return name() + QStringLiteral(" is ") + statusLabel().toLower();
}

QString AgentSessionStripModel::statusAccessibleName() const {
    return name() + QStringLiteral(" status: ") + statusLabel();
}

bool AgentSessionStripModel::usageShown() const {
    return m_session && AgentUsageGaugePolicy::contextGauge(m_session->transcript().usage).has_value();
}

double AgentSessionStripModel::usageFraction() const {
    if (!m_session) return 0;
    const auto gauge = AgentUsageGaugePolicy::contextGauge(m_session->transcript().usage);
    return gauge ? gauge->fraction : 0;
}

QString AgentSessionStripModel::usagePercentText() const {
    if (!m_session) return {};
    const auto gauge = AgentUsageGaugePolicy::contextGauge(m_session->transcript().usage);
    return gauge ? QString::number(gauge->percentage) + QStringLiteral("%") : QString();
}

QString AgentSessionStripModel::usageHelp() const {
    return m_session && usageShown() ? AgentUsageGaugePolicy::contextHelpText(m_session->transcript().usage)
                                     : QString();
}

QString AgentSessionStripModel::usageAccessibleName() const {
    if (!m_session) return {};
    const auto gauge = AgentUsageGaugePolicy::contextGauge(m_session->transcript().usage);
    return gauge ? QStringLiteral("Context ") + QString::number(gauge->percentage) + QStringLiteral(" percent used")
                 : QString();
}

bool AgentSessionStripModel::rateLimitShown() const {
    return m_session && AgentUsageGaugePolicy::rateLimitPercentage(m_session->transcript().usage).has_value();
}

double AgentSessionStripModel::rateLimitFill() const {
    return m_session ? AgentUsageGaugePolicy::rateLimitFill(m_session->transcript().usage) : 0;
}

QString AgentSessionStripModel::rateLimitPercentText() const {
    if (!m_session) return {};
    const auto percentage = AgentUsageGaugePolicy::rateLimitPercentage(m_session->transcript().usage);
    return percentage ? QString::number(*percentage) + QStringLiteral("%") : QString();
}

QString AgentSessionStripModel::rateLimitLabel() const {
    return m_session ? AgentUsageGaugePolicy::rateLimitLabel(m_session->transcript().usage) : QString();
}

QString AgentSessionStripModel::rateLimitHelp() const {
    if (!m_session) return {};
    const AgentChatUsage& usage = m_session->transcript().usage;
    const auto percentage = AgentUsageGaugePolicy::rateLimitPercentage(usage);
    return percentage ? AgentUsageGaugePolicy::rateLimitHelpText(usage, *percentage) : QString();
}

void AgentSessionStripModel::replaceConversation(const QString& title, const QString& message,
                                                 std::function<void()> perform) {
    if (!busy()) {
        perform();
        return;
    }
    AgentRestartRequest request;
    request.title = title;
    request.message = message + AgentRestartQuestion::busySuffix(name());
    request.confirmLabel = QStringLiteral("Restart");
    request.isDestructive = true;
    request.perform = std::move(perform);
    m_question.ask(std::move(request));
    Q_EMIT pendingRestartChanged();
}

void AgentSessionStripModel::newChat() {
    if (!m_session) return;
    const QByteArray agent = rawValue(m_session->agent()).toUtf8();
    // The request outlives nothing it needs: it holds the store weakly.
    auto start = [canvas = m_canvas, id = m_nodeID, agent] {
        qCInfo(lcSessionStrip, "new chat tapped agent=%s", agent.constData());
        // The store hints at what it could not do; the strip has nothing to add.
        if (canvas) (void)canvas->agents().startNewConversation(id);
    };
    replaceConversation(QStringLiteral("Start a new chat?"),
                        name() + QStringLiteral(" opens a fresh conversation in this card. The current one stays in "
                                                "its history and can be reopened from Chats."),
                        std::move(start));
}

void AgentSessionStripModel::toggleChats() {
    if (!m_session) return;
    const bool open = !m_showConversations;
    qCInfo(lcSessionStrip, "chats picker toggled agent=%s open=%s", rawValue(m_session->agent()).toUtf8().constData(),
           stripFlag(open));
    setShowConversations(open);
}

void AgentSessionStripModel::closeChats() { setShowConversations(false); }

void AgentSessionStripModel::chooseLatest() {
    setShowConversations(false);
    if (!m_session) return;
    auto resume = [canvas = m_canvas, id = m_nodeID] {
        if (canvas) (void)canvas->agents().resumeLatestConversation(id);
    };
    replaceConversation(QStringLiteral("Reopen the latest chat?"),
                        name() + QStringLiteral(" reopens its most recent conversation in this folder."),
                        std::move(resume));
}

void AgentSessionStripModel::chooseConversation(const QString& conversationID, const QString& title) {
    setShowConversations(false);
    if (!m_session || m_session->transcript().conversationID == conversationID) return;
    // The store refuses an identifier that is no conversation's and says so.
    auto resume = [canvas = m_canvas, id = m_nodeID, conversationID] {
        if (canvas) (void)canvas->agents().resumeConversation(id, conversationID);
    };
    replaceConversation(QStringLiteral("Open “") + DisplayText::singleLine(title) + QStringLiteral("”?"),
                        name() + QStringLiteral(" reopens that conversation in this card."), std::move(resume));
}

void AgentSessionStripModel::confirmRestart(const QString& requestID) {
    if (m_question.confirm(requestID)) Q_EMIT pendingRestartChanged();
}

void AgentSessionStripModel::dismissRestart() {
    if (!m_question.pending()) return;
    m_question.dismiss();
    Q_EMIT pendingRestartChanged();
}

void AgentSessionStripModel::setShowConversations(bool shown) {
    if (m_showConversations == shown) return;
    m_showConversations = shown;
    Q_EMIT showConversationsChanged();
}

}  // namespace qm
