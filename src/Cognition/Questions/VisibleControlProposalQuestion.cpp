#include "Cognition/Questions/VisibleControlProposalQuestion.h"

#include <algorithm>

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/NextControlsCheckQuestion.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"

namespace qm::VisibleControlProposalQuestion {

namespace {

// `deadline` in the service's uptime seconds.
QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposeWorkflowControl(
    CognitionService& service, QString apiKey, VisibleControlQuestions::ProposalInput input, QString model,
    double deadline, std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    const QuestionRequest request = VisibleControlQuestions::proposal(input);
    QString rejection;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CognitionService::Question question = CognitionService::questionFor(apiKey, model, request, stop);
        question.prompt += rejection;
        question.timeout = std::min(deadline - self->uptimeSeconds(), request.timeout);
        question.pinnedModel = true;
        if (!(question.timeout > 0) || stop.stop_requested()) co_return std::nullopt;
        auto asking = self->generateJSON(question);
        const std::optional<QJsonObject> answer = co_await asking;
        if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
        const std::optional<NamedAppControlSemanticProposal> proposal = VisibleControlQuestions::readProposal(*answer);
        if (!proposal) co_return std::nullopt;
        if (proposal->operation != u"click") co_return proposal;
        if (proposal->confidence != u"high") co_return std::nullopt;
        const auto bound = VisibleControlQuestions::bindClicks(proposal->targetKeys, input.snapshot);
        if (!bound) co_return std::nullopt;
        QStringList titles;
        for (const SemanticNamedAppControlCandidate& control : *bound) titles.append(control.title);
        if (!ComputerControlConsequencePolicy::requiresIndependentCheck(titles)) co_return proposal;

        const double remaining = std::min(deadline - self->uptimeSeconds(), 12.0);
        if (!(remaining > 0)) co_return std::nullopt;
        auto checking = NextControlsCheckQuestion::askOn(*self, apiKey, input.utterance, *bound, *input.workflowContext,
                                                         model, remaining, stop);
        const std::optional<bool> verdict = co_await checking;
        if (!self || !verdict) co_return std::nullopt;
        if (*verdict) co_return proposal;
        rejection = VisibleControlQuestions::rejectionBlock(VisibleControlQuestions::stepLines(*bound));
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                QString utterance, SemanticAppDeliveryTarget target,
                                                                SemanticNamedAppControlSnapshot snapshot,
                                                                std::optional<QString> workflowContext,
                                                                std::optional<QString> appGuidance,
                                                                std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    if (snapshot.candidates.isEmpty()) co_return std::nullopt;
    if (workflowContext) {
        const VisibleControlQuestions::ProposalInput input{utterance, target, snapshot, workflowContext, appGuidance};
        CognitionService* owner = &service;
        auto walking = service.withAvailableFullModel<NamedAppControlSemanticProposal>(
            apiKey, 40.0, true,
            [owner, apiKey, input, stop](QString model, double remaining) {
                return proposeWorkflowControl(*owner, apiKey, input, model, owner->uptimeSeconds() + remaining, stop);
            },
            stop);
        co_return co_await walking;
    }
    auto resolving = service.resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    const double deadline = self->uptimeSeconds() + 2.0;
    // A direct request carries no guidance: it names its control itself.
    const QuestionRequest request =
        VisibleControlQuestions::proposal({utterance, target, snapshot, std::nullopt, std::nullopt});
    CognitionService::Question question = CognitionService::questionFor(apiKey, *model, request, stop);
    question.timeout = std::min(deadline - self->uptimeSeconds(), 2.0);
    if (!(question.timeout > 0) || stop.stop_requested()) co_return std::nullopt;
    auto asking = self->generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
    co_return VisibleControlQuestions::readProposal(*answer);
}

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> askFastStep(
    CognitionService& service, QString apiKey, QString utterance, SemanticAppDeliveryTarget target,
    SemanticNamedAppControlSnapshot snapshot, QString workflowContext, std::optional<QString> appGuidance,
    double timeout, std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    if (snapshot.candidates.isEmpty()) co_return std::nullopt;
    auto resolving = service.resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    const VisibleControlQuestions::ProposalInput input{utterance, target, snapshot, workflowContext, appGuidance};
    CognitionService::Question question =
        CognitionService::questionFor(apiKey, *model, VisibleControlQuestions::proposal(input), stop);
    question.timeout = timeout;
    question.diagnosticLabel = QStringLiteral("computer_control_fast_proposal");
    question.pinnedModel = true;
    auto asking = self->generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
    const std::optional<NamedAppControlSemanticProposal> proposal = VisibleControlQuestions::readProposal(*answer);
    if (!proposal) co_return std::nullopt;
    co_return VisibleControlQuestions::admitFastStep(*proposal, input);
}

}  // namespace qm::VisibleControlProposalQuestion
