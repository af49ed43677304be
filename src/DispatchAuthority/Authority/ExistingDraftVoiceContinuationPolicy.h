#pragma once

#include <optional>

#include <QStringList>

// Reads short requests about a draft already sitting in a terminal's input
// box: "send this prompt", bare approvals, follow-ups that only name the
// terminal. Pure; any thread.
namespace qm::ExistingDraftVoiceContinuationPolicy {

struct Request {
    // A destination preposition follows the draft noun; the caller resolves it.
    bool namesDestination = false;

    friend bool operator==(const Request&, const Request&) = default;
};

// None unless the words only ask to send an existing draft.
std::optional<Request> request(const QString& utterance);
// Every word is the target's title, its agent name or a routing word, and the
// title's words occur together.
bool isTargetOnlyContinuation(const QString& utterance, const QString& targetTitle, const QString& agentName);
// "go ahead", "send it" and the like, alone.
bool isApprovalContinuation(const QString& utterance);
// Folded in the current locale, lower-cased, split at every scalar that is not
// a letter, mark or number.
QStringList normalizedWords(const QString& text);

}  // namespace qm::ExistingDraftVoiceContinuationPolicy
