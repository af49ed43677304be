#pragma once

#include <utility>

#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"

namespace qm::test {

// Edits a session's transcript in place, telling no one, as a scripted run puts it in a state.
template <typename Edit>
void editTranscript(AgentChatSession& session, Edit&& edit) {
    AgentChatTranscript transcript = session.transcript();
    std::forward<Edit>(edit)(transcript);
    session.setTranscript(std::move(transcript));
}

// Edits a session's continuity (draft, attachments, queue) in place, telling no one.
template <typename Edit>
void editContinuity(AgentChatSession& session, Edit&& edit) {
    AgentChatContinuity continuity = session.continuity();
    std::forward<Edit>(edit)(continuity);
    session.setContinuity(std::move(continuity));
}

}  // namespace qm::test
