#include "Agents/Chat/Adapters/AgentChatAdapterError.h"

namespace qm {

QString describe(const AgentChatAdapterError& error) {
    switch (error.kind()) {
    case AgentChatAdapterError::Kind::launchFailed:
    case AgentChatAdapterError::Kind::protocolFailure: return error.text();
    case AgentChatAdapterError::Kind::notRunning: return QStringLiteral("The agent is not running.");
    }
    return {};
}

}  // namespace qm
