#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QString>

#include <QCoro/QCoroTask>

// Checks that a payload proposed for an agent terminal keeps the user's whole
// instruction, with only the words that routed it to the terminal taken off.
namespace qm::TerminalInstructionCompletionPolicy {

// The routing words a model found around the instruction.
struct Boundary {
    QString routingPrefix;
    QString routingSuffix;
    bool targetMatches = false;
    // Only "high" and "medium" are trusted.
    QString confidence;

    friend bool operator==(const Boundary&, const Boundary&) = default;
};

struct Verified {
    QString instruction;
    bool differsFromProposal = false;

    friend bool operator==(const Verified&, const Verified&) = default;
};

using IsCurrent = std::function<bool()>;
using Extract = std::function<QCoro::Task<std::optional<Boundary>>()>;
// None means no answer.
using Verify = std::function<QCoro::Task<std::optional<bool>>(const QString& instruction)>;

// The utterance without its routing words, trimmed; none when the boundary is
// untrusted, does not fit the utterance or leaves nothing. With no routing words
// the whole utterance counts only when `allowsUnwrappedInstruction`.
std::optional<QString> instruction(const QString& utterance, const Boundary& boundary, bool allowsUnwrappedInstruction);

// An instruction equal to the trimmed proposal passes at once; a different one
// only when `verify` confirms it. Cancellation (`stop`) and `isCurrent` are
// checked before and after every wait, so a superseded request gets none.
// Main thread.
QCoro::Task<std::optional<Verified>> reconcile(QString source, QString proposedPayload, bool allowsUnwrappedInstruction,
                                               IsCurrent isCurrent, Extract extract, Verify verify,
                                               std::stop_token stop = {});

}  // namespace qm::TerminalInstructionCompletionPolicy
