#include "Remote/Transcripts/RemoteTranscriptBuilder.h"

#include "Agents/Chat/Transcript/AgentChatTranscript.h"

namespace qm {

RemoteTranscriptBuilder::RemoteTranscriptBuilder(Sources sources)
    : m_sources(std::move(sources)), m_screens(m_sources.clock) {}

std::optional<RemoteTranscript> RemoteTranscriptBuilder::makeTranscript(const QUuid& id,
                                                                        std::optional<RemotePresentation> view) {
    (void)id;
    (void)view;
    return std::nullopt;
}

QList<RemoteTranscriptItem> RemoteTranscriptBuilder::items(const AgentChatTranscript& transcript) {
    (void)transcript;
    return {};
}

std::optional<RemoteTranscript> RemoteTranscriptBuilder::delta(const std::optional<RemoteTranscript>& previous,
                                                               const RemoteTranscript& next,
                                                               RemoteAppending appending) {
    (void)appending;
    if (previous == next) return std::nullopt;
    return next;
}

std::optional<QString> RemoteTranscriptBuilder::statusLine(const AgentChatTranscript& transcript,
                                                           RemoteSessionState state) {
    (void)transcript;
    (void)state;
    return std::nullopt;
}

std::optional<QString> RemoteTranscriptBuilder::permissionDetail(const AgentPermissionRequest& request,
                                                                 const AgentChatTranscript& transcript) {
    (void)request;
    (void)transcript;
    return std::nullopt;
}

std::optional<QString> RemoteTranscriptBuilder::firstRequest(const AgentChatTranscript& transcript) {
    (void)transcript;
    return std::nullopt;
}

}  // namespace qm
