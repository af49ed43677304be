#pragma once

#include <optional>
#include <utility>

#include <QJsonObject>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/ExplicitMediaRoutingDecision.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Dispatch/CallSemanticAuthority.h"
#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

// A call as a batch's stages hand it on: its tool, or none for a call that reaches no
// tool, which keeps the model's own name until the gate's refusal answers it.
struct ToolBatchGatedCall {
    std::optional<ToolName> tool;
    QJsonObject args;
    QString unresolvedName;

    // For the policies that still take text, the log and the model's results.
    QString wireText() const { return tool ? wireName(*tool) : unresolvedName; }
};

// What a batch's per-call stages know of the call they gate. `gated` is the call every
// later stage reads and may rewrite, and finally hands to execution.
struct ToolBatchCallGate {
    const FunctionCallPayload& call;
    ToolBatchGatedCall gated;
    std::optional<QString> executionAuthority;
    CallSemanticAuthority::Decision authority;
    bool boundConfirmation = false;
    ToolExecutionContext confirmationContext;
    QString mediaAuthorityText;
    QString mediaServiceAuthorityText;
    // The session's owned workflow as it stood when the owned-task stages began for this
    // call (a copy, not refreshed after their waits), and the app the call names then.
    std::optional<OwnedComputerUseWorkflow> workflowSnapshot;
    std::optional<QString> targetName;
    // The no-editor route made this click itself: it never enters the provider-control route.
    bool recoveryBound = false;
    // The owned task's stages kept this call on the workflow of `workflowSnapshot`: only then
    // may the call borrow the workflow's authority.
    bool ownedTaskSteered = false;
    // Those stages replaced the model's call with an observation of the owned app; no later
    // routing starts again from the model's call.
    bool ownedTaskRewrote = false;

    void regate(ToolName tool, QJsonObject args) { gated = {tool, std::move(args), {}}; }
    // For a call a routing rule rewrote; it may keep a name that reaches no tool.
    void regate(const IntentAuthority::ExplicitMediaRoutingDecision::Proceed& routed) {
        gated = {routed.tool, routed.args, routed.tool ? QString() : routed.name};
    }
    bool trusted() const { return authority.authorityIsTrusted; }
};

}  // namespace qm
