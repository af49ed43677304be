#include "Agents/Chat/Adapters/AgentChatAdapter.h"

#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"

namespace qm {

AgentChatAdapter::~AgentChatAdapter() = default;

bool AgentChatAdapter::supportsLiveSteer() const { return false; }

QString AgentChatAdapter::steerUnsupportedMessage() {
    return QStringLiteral("This agent takes new input only between turns.");
}

QCoro::Task<AgentChatAdapter::Result> AgentChatAdapter::steer(QString, Attachments) {
    co_return std::unexpected(AgentChatAdapterError::protocolFailure(steerUnsupportedMessage()));
}

QCoro::Task<AgentChatAdapter::Result> AgentChatAdapter::send(QString text, Attachments attachments,
                                                             std::optional<QString>) {
    auto self = shared_from_this();
    co_return co_await send(std::move(text), std::move(attachments));
}

QCoro::Task<AgentChatAdapter::Result> AgentChatAdapter::steer(QString text, Attachments attachments,
                                                              std::optional<QString>) {
    auto self = shared_from_this();
    co_return co_await steer(std::move(text), std::move(attachments));
}

bool AgentChatAdapter::respond(const AgentChatQuestionRequest&, const Answers&, bool) { return false; }

QCoro::Task<bool> AgentChatAdapter::setReasoningEffort(std::optional<QString>) { co_return false; }

void AgentChatAdapter::emitEvent(const AgentChatEvent& event) const {
    if (events) events(event);
}

}  // namespace qm
