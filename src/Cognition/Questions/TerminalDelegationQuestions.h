#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Cognition/Questions/QuestionRequest.h"
#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"
#include "DispatchAuthority/Authority/SemanticTerminalDelegationTarget.h"

namespace qm {

// What the question about one terminal pinned by its code name decided.
struct PinnedTerminalDelegationDecision {
    enum class Kind { proposal, statusQuery, notDelegation, unavailable };
    Kind kind = Kind::unavailable;
    // Only with Kind::proposal.
    TerminalDelegationSemanticProposal proposal;

    friend bool operator==(const PinnedTerminalDelegationDecision&, const PinnedTerminalDelegationDecision&) = default;
};

// Which terminal a spoken request delegates to, with which operation and which
// of the user's own words; and, for a terminal already pinned by its code name,
// whether the request is a delivery, a status question or a canvas operation.
// Proposals only: the delegation policy binds them to real terminals and spans.
// Pure; any thread.
namespace TerminalDelegationQuestions {

// None (ask nothing) without a source or without a target.
std::optional<QuestionRequest> delegation(const QString& utterance,
                                          const QList<SemanticTerminalDelegationSource>& sources,
                                          const QList<SemanticTerminalDelegationTarget>& targets,
                                          const QList<SemanticTerminalDelegationRetry>& retries);
QuestionRequest pinned(const QString& utterance, const SemanticTerminalDelegationTarget& target);

std::optional<TerminalDelegationSemanticProposal> readDelegation(const QJsonObject& answer);

struct PinnedReading {
    PinnedTerminalDelegationDecision decision;
    // For the log line; absent without an answer.
    bool isDelivery = false;
    QString operation;
    QString confidence;
};
PinnedReading readPinned(const std::optional<QJsonObject>& answer, const SemanticTerminalDelegationTarget& target);

}  // namespace TerminalDelegationQuestions

}  // namespace qm
