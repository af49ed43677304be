#include "Agents/Catalog/AgentConversationService.h"

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Core/Execution/WorkerThread.h"

namespace qm {

AgentConversationService AgentConversationService::onDisk() {
    AgentConversationService service;
    // Claude Code's are the only session files an agent's profile names.
    service.sessionFileConversation = [](AgentKind, QList<qint64> processIDs, QString directory,
                                         QString home) -> QCoro::Task<std::optional<QString>> {
        return WorkerThread::run<std::optional<QString>>([processIDs, directory, home] {
            return TerminalConversationRecoveryPolicy::claudeLiveConversation(processIDs, directory, home);
        });
    };
    service.holdsConversation = [](AgentKind agent, const QString& directory, const QString& home) {
        return AgentConversationCatalog::holdsConversation(agent, directory, home);
    };
    service.wroteConversation = [](AgentKind agent, const QString& id, const QString& directory, const QString& home) {
        return AgentConversationCatalog::conversationExists(id, agent, directory, home);
    };
    return service;
}

}  // namespace qm
