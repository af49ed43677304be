#include "UI/Cards/ConversationPickerSearch.h"

#include <QDir>
#include <QObject>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

namespace {

QString homeOf(const CanvasViewModel* canvas) {
    const QString home = canvas ? canvas->store().agents().homeDirectory() : QString();
    return home.isEmpty() ? QDir::homePath() : home;
}

// A plain function, so that what it waits with lives in its own frame, not in a lambda
// that may be gone by the time the listing ends.
QCoro::Task<QList<ConversationPickerSearch::Record>> recentConversations(QPointer<CanvasViewModel> canvas,
                                                                         AgentKind agent, QString directory) {
    AgentConversationCatalog* source = canvas ? canvas->conversationCatalog() : nullptr;
    if (!source) co_return {};
    auto listing = source->conversations(agent, std::move(directory));
    co_return co_await std::move(listing);
}

}  // namespace

ConversationPickerSearch::ConversationPickerSearch(CanvasViewModel* canvas, Clock& clock, QObject* parent)
    : m_canvas(canvas), m_clock(clock), m_catalog(new AgentConversationPickerCatalog(homeOf(canvas), clock, parent)) {}

ConversationPickerSearch::~ConversationPickerSearch() {
    if (m_catalog) m_catalog->cancel();
}

void ConversationPickerSearch::start(const QString& agentID, const QString& directory, const QString& query,
                                     bool debounce, bool resuming) {
    AgentConversationPickerCatalog::RecentLoader loader;
    if (const std::optional<AgentKind> agent = AgentKinds::fromRawValue(agentID)) {
        loader = [canvas = m_canvas, kind = *agent, directory] { return recentConversations(canvas, kind, directory); };
    }
    m_catalog->start(agentID, directory, query, debounce, resuming, std::move(loader));
}

bool ConversationPickerSearch::answers(const QString& agentID, const QString& directory, const QString& query) const {
    const auto& request = m_catalog->request();
    return request && *request == AgentConversationPickerCatalog::Request{agentID, directory, query.trimmed()};
}

std::optional<QString> ConversationPickerSearch::recheckResumeBlock(const QString& conversationID) {
    const auto& request = m_catalog->request();
    const std::optional<AgentKind> agent = request ? AgentKinds::fromRawValue(request->agentID) : std::nullopt;
    std::optional<QString> reason;
    if (agent)
        reason = TerminalConversationRecoveryPolicy::resumeBlockReason(*agent, conversationID, m_catalog->home());
    m_catalog->setResumeBlockReason(conversationID, reason);
    return reason;
}

}  // namespace qm
