#pragma once

namespace qm {

// What became of a message sent to a native chat. The first three are success: test
// `isAccepted` (the outcome is at most `queued`).
enum class AgentChatSubmissionOutcome {
    delivered,  // the adapter accepted it as a new turn
    steered,    // it went into the running turn
    queued,     // it waits as a follow-up and goes out later (also after a restart-then-send)
    notSent,    // nothing sent, nothing queued: empty text, a changed draft, a chat not ready
    failed,     // sending was attempted and did not go through
};

inline bool isAccepted(AgentChatSubmissionOutcome outcome) { return outcome <= AgentChatSubmissionOutcome::queued; }

}  // namespace qm
