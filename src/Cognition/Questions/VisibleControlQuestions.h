#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Cognition/Questions/QuestionRequest.h"
#include "DispatchAuthority/Authority/NamedAppControlSemanticProposal.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"

// Which visible controls of another application to press, and the independent
// check of such a choice. The model only sees opaque keys with role labels and
// titles, and answers with keys; labels and observed state go in as cleaned,
// capped data. Pure; any thread.
namespace qm::VisibleControlQuestions {

struct ProposalInput {
    QString utterance;
    SemanticAppDeliveryTarget target;
    SemanticNamedAppControlSnapshot snapshot;
    std::optional<QString> workflowContext;  // present for a workflow step
    std::optional<QString> appGuidance;
};

// The prompt and schema of a proposal; the budget and label of its path (a
// workflow step: 256 tokens, at most 8 s, "computer_control_recovery_proposal";
// a direct request: 180 tokens, at most 2 s, no label).
QuestionRequest proposal(const ProposalInput& input);
// Operation, keys and confidence as answered; none when one is missing or mistyped.
std::optional<NamedAppControlSemanticProposal> readProposal(const QJsonObject& answer);

// "Step N: [role] title", one line per control.
QString stepLines(const QList<SemanticNamedAppControlCandidate>& controls);
// The block a second attempt carries after the check rejected `steps`.
QString rejectionBlock(const QString& steps);

// Each key bound to the first enabled candidate with that key; none when a key
// does not bind, nothing binds, or more than eight would be pressed.
std::optional<QList<SemanticNamedAppControlCandidate>> bindClicks(const QStringList& keys,
                                                                  const SemanticNamedAppControlSnapshot& snapshot);

// None (ask nothing) unless 1 to 8 controls, all enabled.
std::optional<QuestionRequest> check(const QString& originalGoal,
                                     const QList<SemanticNamedAppControlCandidate>& selectedControls,
                                     const QString& currentState);
// True only for a valid next step at "high" confidence with reason "valid".
std::optional<bool> readCheck(const QJsonObject& answer);

// The one safe click the user's own words single out, or none.
std::optional<NamedAppControlSemanticProposal> admitFastStep(const NamedAppControlSemanticProposal& proposal,
                                                             const ProposalInput& input);

}  // namespace qm::VisibleControlQuestions
