#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Cognition/Questions/QuestionRequest.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"

// Who is to fulfil a request that may concern a running application, and how:
// the request, and the admission of the model's answer against the user's own
// words. The model proposes; only an answer that names an offered candidate the
// user actually named (or the one witnessed current application, or the active
// workflow) is admitted. Pure; any thread.
namespace qm::NamedAppDeliveryQuestion {

struct Input {
    QString utterance;
    QList<SemanticAppDeliveryTarget> targets;
    bool allowImplicitCurrentTarget = false;
    std::optional<QString> activeWorkflowGoal;
};

QuestionRequest request(const Input& input);
// What every question without an active workflow begins with, before its candidates, and the
// form of its answers with the target's key left open: for a model that reads it ahead of the
// first question.
QuestionRequest beginning();

// Operation "none", target "none", submit "none", confidence "high", empty
// wrappers and destination, unchanged layouts, "deduplicate".
AppDeliverySemanticProposal noneProposal();

struct Admission {
    AppDeliverySemanticProposal result;
    // For the log line.
    bool json = false;
    QString surface;   // one of the four surfaces, else "missing_or_invalid"
    QString proposed;  // one of the seven operations, else "missing_or_invalid"
    bool targetMatched = false;
};

Admission admit(const Input& input, const std::optional<QJsonObject>& answer);

}  // namespace qm::NamedAppDeliveryQuestion
