#include "Cognition/Questions/NamedAppDeliveryQuestion.h"

#include "Cognition/Questions/PromptData.h"

namespace qm::NamedAppDeliveryQuestion {
namespace {

const QStringList kNamedAppSurfaces = {QStringLiteral("assistant_response"), QStringLiteral("external_app"),
                                       QStringLiteral("quillmere_surface"), QStringLiteral("none")};
const QStringList kNamedAppOperations = {QStringLiteral("deliver"),
                                         QStringLiteral("control"),
                                         QStringLiteral("workflow"),
                                         QStringLiteral("continue_workflow"),
                                         QStringLiteral("workflow_status"),
                                         QStringLiteral("quillmere_surface"),
                                         QStringLiteral("none")};
const QStringList kNamedAppLayouts = {QStringLiteral("unchanged"), QStringLiteral("space"), QStringLiteral("newline"),
                                      QStringLiteral("blank_line"), QStringLiteral("tab")};

QJsonObject namedAppSchema(const QList<SemanticAppDeliveryTarget>& targets) {
    QStringList keys;
    for (const SemanticAppDeliveryTarget& target : targets) keys.append(target.key);
    keys.append(QStringLiteral("none"));
    using QuestionSchema::string;
    return QuestionSchema::object({
        {QStringLiteral("intent_surface"),
         string(
             kNamedAppSurfaces,
             QStringLiteral("Who should fulfill the OUTER request: this assistant replying to the user, an effect "
                            "in a computer app, an internal Quillmere surface, or no actionable request. Classify the "
                            "recipient before interpreting quoted/exact answer content."))},
        {QStringLiteral("operation"), string(kNamedAppOperations)},
        {QStringLiteral("target_key"), string(keys)},
        {QStringLiteral("submit_mode"),
         string({QStringLiteral("submit"), QStringLiteral("insert_only"), QStringLiteral("none")})},
        {QStringLiteral("confidence"),
         string({QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low")})},
        {QStringLiteral("routing_prefix"),
         string({}, QStringLiteral("An exact beginning substring containing only the outer delivery command, "
                                   "destination, and politeness. Stop before the complete content. Empty only for "
                                   "target-last word order."))},
        {QStringLiteral("routing_suffix"),
         string({}, QStringLiteral("An exact ending substring containing only outer destination, submission-mode, "
                                   "or politeness words after the complete content. Empty when routing is entirely "
                                   "before the content."))},
        {QStringLiteral("leading_layout"),
         string(kNamedAppLayouts,
                QStringLiteral("Layout requested OUTSIDE the payload relative to existing editor content. Use "
                               "newline for meaning like below/on the next line or start a new paragraph. Use "
                               "blank_line only when the user explicitly requests an empty/blank line between "
                               "content. Use space/tab only when explicit; otherwise unchanged. Interpret by meaning "
                               "in any language; never infer layout from words inside quoted/exact payload "
                               "content."))},
        {QStringLiteral("trailing_layout"),
         string(kNamedAppLayouts,
                QStringLiteral("Layout requested after the payload relative to the next editor content. Use a "
                               "separator only when explicitly requested outside the payload; otherwise "
                               "unchanged."))},
        {QStringLiteral("destination"),
         string({}, QStringLiteral("Copy the exact user-authored visible identity of an in-app destination such as a "
                                   "chat, channel, document, note, or recipient. Use an exact substring of the "
                                   "utterance and exclude the app name. Empty when the request targets the app's "
                                   "already-ready/default editor or names no in-app destination."))},
        {QStringLiteral("repeat_mode"),
         string({QStringLiteral("deduplicate"), QStringLiteral("repeat")},
                QStringLiteral("Use repeat only when the user explicitly intends another copy of the exact same "
                               "payload even if it is already present. Use deduplicate for ordinary first delivery, "
                               "retries, and ambiguous repetition."))},
    });
}

std::optional<AppDeliverySemanticProposal> readNamedAppProposal(const QJsonObject& answer) {
    const auto operation = QuestionAnswer::string(answer, QStringLiteral("operation"));
    const auto targetKey = QuestionAnswer::string(answer, QStringLiteral("target_key"));
    const auto submitMode = QuestionAnswer::string(answer, QStringLiteral("submit_mode"));
    const auto confidence = QuestionAnswer::string(answer, QStringLiteral("confidence"));
    if (!operation || !targetKey || !submitMode || !confidence) return std::nullopt;
    return AppDeliverySemanticProposal{
        .operation = *operation,
        .targetKey = *targetKey,
        .submitMode = *submitMode,
        .confidence = *confidence,
        .routingPrefix = QuestionAnswer::stringOr(answer, QStringLiteral("routing_prefix")),
        .routingSuffix = QuestionAnswer::stringOr(answer, QStringLiteral("routing_suffix")),
        .leadingLayout =
            QuestionAnswer::stringOr(answer, QStringLiteral("leading_layout"), QStringLiteral("unchanged")),
        .trailingLayout =
            QuestionAnswer::stringOr(answer, QStringLiteral("trailing_layout"), QStringLiteral("unchanged")),
        .destination = QuestionAnswer::stringOr(answer, QStringLiteral("destination")),
        .repeatMode = QuestionAnswer::stringOr(answer, QStringLiteral("repeat_mode"), QStringLiteral("deduplicate")),
    };
}

bool namedAppMentioned(const QString& text, const SemanticAppDeliveryTarget& target) {
    return !SemanticAppDeliveryPolicy::exactlyMentionedTargets(text, {target}, {}).isEmpty();
}

}  // namespace

namespace {

QString opening(const std::optional<QString>& activeWorkflowGoal) {
    QString prompt = QuestionPrompts::text(QStringLiteral("named-app-classification")) + QStringLiteral("\n\n");
    if (activeWorkflowGoal)
        prompt += QuestionPrompts::text(QStringLiteral("named-app-workflow")) +
                  PromptData::tagged(QStringLiteral("active_workflow_goal"), *activeWorkflowGoal, -1) +
                  QStringLiteral("</active_workflow_goal>");
    else
        prompt +=
            QStringLiteral("There is no active Computer Use workflow to continue; never choose continue_workflow.");
    return prompt + QStringLiteral("\n\n") + QuestionPrompts::text(QStringLiteral("named-app-routing")) +
           QLatin1Char('\n');
}

}  // namespace

QuestionRequest beginning() {
    // The candidates' keys are each question's own.
    QJsonObject schema = namedAppSchema({});
    QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    properties.insert(QStringLiteral("target_key"), QuestionSchema::string());
    schema.insert(QStringLiteral("properties"), properties);
    return QuestionRequest{.prompt = opening(std::nullopt),
                           .schema = schema,
                           .maxOutputTokens = 512,
                           .timeout = 4.0,
                           .diagnosticLabel = QStringLiteral("named_app_intent")};
}

QuestionRequest request(const Input& input) {
    QString prompt = opening(input.activeWorkflowGoal);
    QStringList candidates;
    for (const SemanticAppDeliveryTarget& target : input.targets)
        candidates.append(PromptData::line(target.key) + QStringLiteral(": ") +
                          PromptData::lines(target.spokenNames).join(QStringLiteral(" | ")));
    prompt += candidates.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    prompt += input.allowImplicitCurrentTarget ? QuestionPrompts::text(QStringLiteral("named-app-current-app"))
                                               : QStringLiteral("Only an explicitly named candidate may be selected.");
    prompt += QStringLiteral("\n\n<utterance>") + input.utterance + QStringLiteral("</utterance>");
    return QuestionRequest{.prompt = prompt,
                           .schema = namedAppSchema(input.targets),
                           .maxOutputTokens = 512,
                           .timeout = 4.0,
                           .diagnosticLabel = QStringLiteral("named_app_intent")};
}

AppDeliverySemanticProposal noneProposal() {
    return AppDeliverySemanticProposal{.operation = QStringLiteral("none"),
                                       .targetKey = QStringLiteral("none"),
                                       .submitMode = QStringLiteral("none"),
                                       .confidence = QStringLiteral("high"),
                                       .routingPrefix = {},
                                       .routingSuffix = {},
                                       .leadingLayout = QStringLiteral("unchanged"),
                                       .trailingLayout = QStringLiteral("unchanged"),
                                       .destination = {},
                                       .repeatMode = QStringLiteral("deduplicate")};
}

Admission admit(const Input& input, const std::optional<QJsonObject>& answer) {
    Admission admission{.result = noneProposal(),
                        .json = answer.has_value(),
                        .surface = QStringLiteral("missing_or_invalid"),
                        .proposed = QStringLiteral("missing_or_invalid"),
                        .targetMatched = false};
    if (!answer) return admission;
    const std::optional<QString> surface = QuestionAnswer::string(*answer, QStringLiteral("intent_surface"));
    if (surface && kNamedAppSurfaces.contains(*surface)) admission.surface = *surface;
    const std::optional<AppDeliverySemanticProposal> proposal = readNamedAppProposal(*answer);
    if (!proposal) return admission;
    if (kNamedAppOperations.contains(proposal->operation)) admission.proposed = proposal->operation;
    const SemanticAppDeliveryTarget* target = nullptr;
    for (const SemanticAppDeliveryTarget& candidate : input.targets)
        if (candidate.key == proposal->targetKey) {
            target = &candidate;
            break;
        }
    admission.targetMatched = target != nullptr;

    if (!surface) return admission;
    if (*surface == u"quillmere_surface") {
        admission.result = noneProposal();
        admission.result.operation = QStringLiteral("quillmere_surface");
        admission.result.confidence = proposal->confidence;
        return admission;
    }
    if (*surface != u"external_app" || !target) return admission;

    const bool mentioned = namedAppMentioned(input.utterance, *target);
    const QString& operation = proposal->operation;
    bool admitted = false;
    if (operation == u"deliver")
        // The application must be named in the routing words, not only inside the content.
        admitted = mentioned &&
                   namedAppMentioned(proposal->routingPrefix + QLatin1Char(' ') + proposal->routingSuffix, *target);
    else if (operation == u"control")
        admitted = mentioned;
    else if (operation == u"workflow")
        admitted = mentioned || (input.allowImplicitCurrentTarget && input.targets.size() == 1);
    else if (operation == u"continue_workflow" || operation == u"workflow_status")
        admitted = input.activeWorkflowGoal.has_value();
    if (admitted) admission.result = *proposal;
    return admission;
}

}  // namespace qm::NamedAppDeliveryQuestion
