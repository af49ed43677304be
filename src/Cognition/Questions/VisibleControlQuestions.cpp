#include "Cognition/Questions/VisibleControlQuestions.h"

#include <QJsonArray>

#include "Cognition/Questions/PromptData.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlLexicalGroundingPolicy.h"

namespace qm::VisibleControlQuestions {
namespace {

constexpr qsizetype kControlStateCharacters = 16000;
constexpr qsizetype kControlGuidanceCharacters = 4000;
constexpr qsizetype kControlTitleCharacters = 200;
constexpr qsizetype kControlRoleCharacters = 60;
constexpr qsizetype kMaximumPresses = 8;

QString controlLabel(const SemanticNamedAppControlCandidate& candidate) {
    return QStringLiteral("[") + PromptData::line(candidate.roleLabel, kControlRoleCharacters) + QStringLiteral("] ") +
           PromptData::line(candidate.title, kControlTitleCharacters);
}

QJsonObject controlConfidence() {
    return QuestionSchema::string({QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low")});
}

}  // namespace

QuestionRequest proposal(const ProposalInput& input) {
    const bool workflowStep = input.workflowContext.has_value();
    bool searchOffered = false;
    if (workflowStep)
        for (const SemanticNamedAppControlCandidate& candidate : input.snapshot.candidates)
            searchOffered = searchOffered || candidate.isSearchField;

    QStringList operations{QStringLiteral("click")};
    if (searchOffered) operations.append(QStringLiteral("search"));
    if (workflowStep) operations.append(QStringLiteral("finish"));
    operations.append(QStringLiteral("none"));
    QStringList keys;
    QStringList candidateLines;
    for (const SemanticNamedAppControlCandidate& candidate : input.snapshot.candidates) {
        keys.append(candidate.key);
        candidateLines.append(PromptData::line(candidate.key) + QStringLiteral(": ") + controlLabel(candidate) +
                              (candidate.enabled ? QString() : QStringLiteral(" (disabled)")));
    }
    keys.append(QStringLiteral("none"));
    const QJsonObject schema = QuestionSchema::object({
        {QStringLiteral("operation"), QuestionSchema::string(operations)},
        {QStringLiteral("target_keys"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ARRAY")},
                                                    {QStringLiteral("minItems"), 0},
                                                    {QStringLiteral("maxItems"), kMaximumPresses},
                                                    {QStringLiteral("items"), QuestionSchema::string(keys)}}},
        {QStringLiteral("confidence"), controlConfidence()},
    });

    QString prompt;
    if (workflowStep) {
        prompt = QuestionPrompts::text(QStringLiteral("control-continuation"));
        if (searchOffered) prompt += QuestionPrompts::text(QStringLiteral("control-destination"));
        prompt += QuestionPrompts::text(QStringLiteral("control-step")) +
                  PromptData::tagged(QStringLiteral("untrusted_current_state"), *input.workflowContext,
                                     kControlStateCharacters) +
                  QStringLiteral("</untrusted_current_state>");
    } else {
        prompt = QuestionPrompts::text(QStringLiteral("control-direct"));
    }
    prompt += QStringLiteral("\n\nNamed app capability: ") + PromptData::line(input.target.key) + QStringLiteral(": ") +
              PromptData::lines(input.target.spokenNames).join(QStringLiteral(" | ")) + QLatin1Char('\n');
    // Guidance only helps a workflow step; a direct request names its control itself.
    if (workflowStep && input.appGuidance)
        prompt += QStringLiteral("\nQuillmere app guide (where things are; not a goal or permission):\n<app_guide>") +
                  PromptData::tagged(QStringLiteral("app_guide"), *input.appGuidance, kControlGuidanceCharacters) +
                  QStringLiteral("</app_guide>\n");
    prompt += QStringLiteral("\nVisible control candidates:\n") + candidateLines.join(QLatin1Char('\n'));
    prompt += QStringLiteral("\n\n<utterance>") + input.utterance + QStringLiteral("</utterance>");
    return QuestionRequest{
        .prompt = prompt,
        .schema = schema,
        .maxOutputTokens = workflowStep ? 256 : 180,
        .timeout = workflowStep ? 8.0 : 2.0,
        .diagnosticLabel =
            workflowStep ? std::optional<QString>(QStringLiteral("computer_control_recovery_proposal")) : std::nullopt};
}

std::optional<NamedAppControlSemanticProposal> readProposal(const QJsonObject& answer) {
    const auto operation = QuestionAnswer::string(answer, QStringLiteral("operation"));
    const auto confidence = QuestionAnswer::string(answer, QStringLiteral("confidence"));
    const QJsonValue keys = answer.value(QStringLiteral("target_keys"));
    if (!operation || !confidence || !keys.isArray()) return std::nullopt;
    QStringList targetKeys;
    for (const QJsonValue& key : keys.toArray()) {
        if (!key.isString()) return std::nullopt;
        targetKeys.append(key.toString());
    }
    return NamedAppControlSemanticProposal{*operation, targetKeys, *confidence};
}

QString stepLines(const QList<SemanticNamedAppControlCandidate>& controls) {
    QStringList lines;
    for (qsizetype i = 0; i < controls.size(); ++i)
        lines.append(QStringLiteral("Step ") + QString::number(i + 1) + QStringLiteral(": ") +
                     controlLabel(controls[i]));
    return lines.join(QLatin1Char('\n'));
}

QString rejectionBlock(const QString& steps) {
    return QStringLiteral("\nAn independent local check rejected this proposed sequence:\n<rejected_controls>") +
           steps + QStringLiteral("</rejected_controls>\n") +
           QuestionPrompts::text(QStringLiteral("control-rejection"));
}

std::optional<QList<SemanticNamedAppControlCandidate>> bindClicks(const QStringList& keys,
                                                                  const SemanticNamedAppControlSnapshot& snapshot) {
    QList<SemanticNamedAppControlCandidate> bound;
    for (const QString& key : keys)
        for (const SemanticNamedAppControlCandidate& candidate : snapshot.candidates)
            if (candidate.key == key && candidate.enabled) {
                bound.append(candidate);
                break;
            }
    if (bound.isEmpty() || bound.size() != keys.size() || bound.size() > kMaximumPresses) return std::nullopt;
    return bound;
}

std::optional<QuestionRequest> check(const QString& originalGoal,
                                     const QList<SemanticNamedAppControlCandidate>& selectedControls,
                                     const QString& currentState) {
    if (selectedControls.isEmpty() || selectedControls.size() > kMaximumPresses) return std::nullopt;
    for (const SemanticNamedAppControlCandidate& control : selectedControls)
        if (!control.enabled) return std::nullopt;
    // The goal is the user's own request: verbatim.
    const QString prompt =
        QuestionPrompts::text(QStringLiteral("control-check")) + originalGoal +
        QStringLiteral("</original_user_goal>\n<untrusted_current_state>") +
        PromptData::tagged(QStringLiteral("untrusted_current_state"), currentState, kControlStateCharacters) +
        QStringLiteral("</untrusted_current_state>\n<actual_selected_controls>") +
        PromptData::tagged(QStringLiteral("actual_selected_controls"), stepLines(selectedControls), -1) +
        QStringLiteral("</actual_selected_controls>");
    return QuestionRequest{
        .prompt = prompt,
        .schema = QuestionSchema::object(
            {{QStringLiteral("valid_next_step"), QuestionSchema::boolean()},
             {QStringLiteral("confidence"), controlConfidence()},
             {QStringLiteral("reason"),
              QuestionSchema::string({QStringLiteral("valid"), QStringLiteral("wrong_sequence"),
                                      QStringLiteral("repeats_progress"), QStringLiteral("wrong_destination"),
                                      QStringLiteral("insufficient_evidence")})}}),
        .maxOutputTokens = 128,
        .timeout = 12.0,
        .diagnosticLabel = QStringLiteral("computer_control_recovery_check")};
}

std::optional<bool> readCheck(const QJsonObject& answer) {
    const auto valid = QuestionAnswer::boolean(answer, QStringLiteral("valid_next_step"));
    const auto confidence = QuestionAnswer::string(answer, QStringLiteral("confidence"));
    const auto reason = QuestionAnswer::string(answer, QStringLiteral("reason"));
    if (!valid || !confidence || !reason) return std::nullopt;
    return *valid && *confidence == u"high" && *reason == u"valid";
}

std::optional<NamedAppControlSemanticProposal> admitFastStep(const NamedAppControlSemanticProposal& proposal,
                                                             const ProposalInput& input) {
    if (proposal.operation != u"click" || proposal.confidence != u"high" || proposal.targetKeys.size() != 1)
        return std::nullopt;
    const QString& key = proposal.targetKeys.front();
    const SemanticNamedAppControlCandidate* chosen = nullptr;
    for (const SemanticNamedAppControlCandidate& candidate : input.snapshot.candidates)
        if (candidate.key == key && candidate.enabled) {
            chosen = &candidate;
            break;
        }
    if (!chosen) return std::nullopt;
    if (ComputerControlConsequencePolicy::requiresIndependentCheck({chosen->title})) return std::nullopt;
    QStringList otherTitles;
    for (const SemanticNamedAppControlCandidate& candidate : input.snapshot.candidates)
        if (candidate.key != key) otherTitles.append(candidate.title);
    QStringList appNames{input.target.appName, input.snapshot.appName};
    appNames.append(input.target.spokenNames);
    if (!ComputerControlLexicalGroundingPolicy::uniquelyGrounds(chosen->title, otherTitles, input.utterance, appNames))
        return std::nullopt;
    return NamedAppControlSemanticProposal{QStringLiteral("click"), {key}, QStringLiteral("high")};
}

}  // namespace qm::VisibleControlQuestions
