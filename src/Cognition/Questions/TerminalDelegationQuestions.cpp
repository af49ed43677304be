#include "Cognition/Questions/TerminalDelegationQuestions.h"

#include "Cognition/Questions/PromptData.h"
#include "Core/Tools/ToolName.h"

namespace qm::TerminalDelegationQuestions {
namespace {

const QStringList kDelegationSurfaces = {QStringLiteral("terminal"),     QStringLiteral("canvas"),
                                         QStringLiteral("browser"),      QStringLiteral("external_app"),
                                         QStringLiteral("media"),        QStringLiteral("terminal_status"),
                                         QStringLiteral("conversation"), QStringLiteral("ambiguous")};

QJsonObject delegationConfidence() {
    return QuestionSchema::string({QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low")});
}

template <typename Item>
QStringList delegationKeys(const QList<Item>& items) {
    QStringList keys;
    for (const Item& item : items) keys.append(item.key);
    keys.append(QStringLiteral("none"));
    return keys;
}

}  // namespace

std::optional<QuestionRequest> delegation(const QString& utterance,
                                          const QList<SemanticTerminalDelegationSource>& sources,
                                          const QList<SemanticTerminalDelegationTarget>& targets,
                                          const QList<SemanticTerminalDelegationRetry>& retries) {
    if (sources.isEmpty() || targets.isEmpty()) return std::nullopt;
    using QuestionSchema::string;
    const QJsonObject schema = QuestionSchema::object(
        {
            {QStringLiteral("intent_surface"), string(kDelegationSurfaces)},
            {QStringLiteral("terminal_reference"),
             string({QStringLiteral("named"), QStringLiteral("spatial"), QStringLiteral("focused_deictic"),
                     QStringLiteral("focused_only"), QStringLiteral("failed_delivery_retry"), QStringLiteral("none")})},
            {QStringLiteral("operation"),
             string({QStringLiteral("none"), QStringLiteral("send_new_prompt"), QStringLiteral("append_to_draft"),
                     QStringLiteral("submit_existing_draft"), QStringLiteral("retry_failed_delivery")})},
            {QStringLiteral("terminal_key"), string(delegationKeys(targets))},
            {QStringLiteral("source_key"), string(delegationKeys(sources))},
            {QStringLiteral("retry_key"), string(delegationKeys(retries))},
            {QStringLiteral("payload"),
             string({}, QStringLiteral("For send/append, copy one exact contiguous substring from the selected user "
                                       "source. Never paraphrase. Empty for none/submit-existing-draft, and empty when "
                                       "using payload_prefix/payload_suffix for long text."))},
            {QStringLiteral("payload_prefix"),
             string({}, QStringLiteral("Long-payload mode: the exact first 10-15 words of the intended text, copied "
                                       "verbatim from the source. Empty otherwise."))},
            {QStringLiteral("payload_suffix"),
             string({}, QStringLiteral("Long-payload mode: the exact last 10-15 words of the intended text, copied "
                                       "verbatim from the source. Empty otherwise."))},
            {QStringLiteral("routing_prefix"),
             string({}, QStringLiteral("When source_key=current, copy the exact beginning wrapper containing only "
                                       "assistant-routing and terminal-target words. Stop before the complete "
                                       "instruction for the terminal. Empty when the target is expressed only after "
                                       "the instruction."))},
            {QStringLiteral("routing_suffix"),
             string({}, QStringLiteral("When source_key=current, copy the exact ending wrapper containing only "
                                       "terminal-target or trailing politeness words. Start after the complete "
                                       "instruction. Empty when the target is expressed only before the "
                                       "instruction."))},
            {QStringLiteral("submit"),
             QuestionSchema::boolean(QStringLiteral("True when the user delegates work or asks to send/run/submit; "
                                                    "false only when they want text left as a draft."))},
            {QStringLiteral("confidence"), delegationConfidence()},
        },
        {QStringLiteral("intent_surface"), QStringLiteral("terminal_reference"), QStringLiteral("operation"),
         QStringLiteral("terminal_key"), QStringLiteral("source_key"), QStringLiteral("retry_key"),
         QStringLiteral("payload"), QStringLiteral("routing_prefix"), QStringLiteral("routing_suffix"),
         QStringLiteral("submit"), QStringLiteral("confidence")});

    QStringList targetLines;
    for (const SemanticTerminalDelegationTarget& target : targets) {
        QString line = PromptData::line(target.key) + QStringLiteral(": title=") + PromptData::line(target.title) +
                       QStringLiteral(", agent=") + PromptData::line(target.agentName) + QStringLiteral(", focused=") +
                       (target.focused ? QStringLiteral("true") : QStringLiteral("false"));
        if (!target.position.isEmpty()) line += QStringLiteral(", position=") + PromptData::line(target.position);
        targetLines.append(line);
    }
    // Sources are the user's own words: verbatim, so that a copied span binds.
    QStringList sourceBlocks;
    for (const SemanticTerminalDelegationSource& source : sources)
        sourceBlocks.append(QStringLiteral("<source key=\"") + PromptData::line(source.key) + QStringLiteral("\">\n") +
                            source.text + QStringLiteral("\n</source>"));
    QStringList retryLines;
    for (const SemanticTerminalDelegationRetry& retry : retries)
        retryLines.append(PromptData::line(retry.key) + QStringLiteral(": terminal=") +
                          PromptData::line(retry.terminalKey) + QStringLiteral(", operation=") +
                          PromptData::line(retry.compatibleOperation));

    const QString prompt =
        QuestionPrompts::text(QStringLiteral("terminal-delegation")) + QLatin1Char('\n') + utterance +
        QStringLiteral("</current>\n\nExact local terminal choices:\n") + targetLines.join(QLatin1Char('\n')) +
        QStringLiteral("\n\nExact user-authored source choices:\n") + sourceBlocks.join(QLatin1Char('\n')) +
        QStringLiteral("\n\nExact failed-delivery retry choices (opaque; may be empty):\n") +
        retryLines.join(QLatin1Char('\n'));
    return QuestionRequest{
        .prompt = prompt, .schema = schema, .maxOutputTokens = 2048, .timeout = 12.0, .diagnosticLabel = std::nullopt};
}

QuestionRequest pinned(const QString& utterance, const SemanticTerminalDelegationTarget& target) {
    using QuestionSchema::string;
    const QJsonObject schema = QuestionSchema::object({
        {QStringLiteral("intent_surface"), string(kDelegationSurfaces)},
        {QStringLiteral("is_delivery"), QuestionSchema::boolean()},
        {QStringLiteral("operation"),
         string({QStringLiteral("none"), QStringLiteral("send_new_prompt"), QStringLiteral("append_to_draft"),
                 QStringLiteral("submit_existing_draft"), wireName(ToolName::focusTerminal),
                 wireName(ToolName::makeCanvasPrimary), QStringLiteral("report_status")})},
        {QStringLiteral("routing_prefix"), string()},
        {QStringLiteral("routing_suffix"), string()},
        {QStringLiteral("payload"),
         string({}, QStringLiteral("For send/append, one exact unique substring copied from the complete instruction, "
                                   "never the target name or routing words. Empty for non-delivery and "
                                   "submit-existing-draft."))},
        {QStringLiteral("submit"), QuestionSchema::boolean()},
        {QStringLiteral("confidence"), delegationConfidence()},
    });
    const QString prompt = QuestionPrompts::text(QStringLiteral("terminal-pinned-delegation")) + QLatin1Char('\n') +
                           PromptData::tagged(QStringLiteral("exact_target"), PromptData::line(target.title), 200) +
                           QStringLiteral("</exact_target>\n<utterance>") + utterance + QStringLiteral("</utterance>");
    return QuestionRequest{
        .prompt = prompt, .schema = schema, .maxOutputTokens = 512, .timeout = 15.0, .diagnosticLabel = std::nullopt};
}

std::optional<TerminalDelegationSemanticProposal> readDelegation(const QJsonObject& answer) {
    const auto text = [&answer](const char* key) { return QuestionAnswer::string(answer, QLatin1String(key)); };
    const auto surface = text("intent_surface");
    const auto reference = text("terminal_reference");
    const auto operation = text("operation");
    const auto terminalKey = text("terminal_key");
    const auto sourceKey = text("source_key");
    const auto retryKey = text("retry_key");
    const auto payload = text("payload");
    const auto confidence = text("confidence");
    const auto submit = QuestionAnswer::boolean(answer, QStringLiteral("submit"));
    if (!surface || !reference || !operation || !terminalKey || !sourceKey || !retryKey || !payload || !confidence ||
        !submit)
        return std::nullopt;
    return TerminalDelegationSemanticProposal{
        .intentSurface = *surface,
        .terminalReference = *reference,
        .operation = *operation,
        .terminalKey = *terminalKey,
        .sourceKey = *sourceKey,
        .retryKey = *retryKey,
        .payload = *payload,
        .submit = *submit,
        .confidence = *confidence,
        .payloadPrefix = QuestionAnswer::stringOr(answer, QStringLiteral("payload_prefix")),
        .payloadSuffix = QuestionAnswer::stringOr(answer, QStringLiteral("payload_suffix")),
        .routingPrefix = QuestionAnswer::stringOr(answer, QStringLiteral("routing_prefix")),
        .routingSuffix = QuestionAnswer::stringOr(answer, QStringLiteral("routing_suffix")),
    };
}

PinnedReading readPinned(const std::optional<QJsonObject>& answer, const SemanticTerminalDelegationTarget& target) {
    using Kind = PinnedTerminalDelegationDecision::Kind;
    PinnedReading reading;
    if (!answer) return reading;
    const QString surface =
        QuestionAnswer::stringOr(*answer, QStringLiteral("intent_surface"), QStringLiteral("ambiguous"));
    reading.isDelivery = QuestionAnswer::boolean(*answer, QStringLiteral("is_delivery")).value_or(false);
    reading.operation = QuestionAnswer::stringOr(*answer, QStringLiteral("operation"), QStringLiteral("missing"));
    reading.confidence = QuestionAnswer::stringOr(*answer, QStringLiteral("confidence"), QStringLiteral("missing"));
    reading.decision.kind = Kind::notDelegation;

    if (!reading.isDelivery && surface == u"terminal_status" && reading.operation == u"report_status" &&
        (reading.confidence == u"high" || reading.confidence == u"medium")) {
        reading.decision.kind = Kind::statusQuery;
        return reading;
    }
    const auto operation = QuestionAnswer::string(*answer, QStringLiteral("operation"));
    const auto submit = QuestionAnswer::boolean(*answer, QStringLiteral("submit"));
    const auto confidence = QuestionAnswer::string(*answer, QStringLiteral("confidence"));
    if (!operation || *operation == u"none" || !submit || !confidence) return reading;
    if (reading.isDelivery) {
        if (surface != u"terminal") return reading;
    } else if (const auto canvasTool = toolName(*operation); surface != u"canvas" || *confidence != u"high" ||
                                                             !canvasTool ||
                                                             !toolRow(*canvasTool).has(ToolTrait::cardFocus)) {
        return reading;
    }
    const bool fromUtterance = surface == u"terminal" && *operation != u"submit_existing_draft";
    reading.decision.kind = Kind::proposal;
    reading.decision.proposal = TerminalDelegationSemanticProposal{
        .intentSurface = surface,
        .terminalReference = QStringLiteral("named"),
        .operation = *operation,
        .terminalKey = target.key,
        .sourceKey = fromUtterance ? QStringLiteral("current") : QStringLiteral("none"),
        .retryKey = QStringLiteral("none"),
        .payload = QuestionAnswer::stringOr(*answer, QStringLiteral("payload")),
        .submit = *submit,
        .confidence = *confidence,
        .payloadPrefix = {},
        .payloadSuffix = {},
        .routingPrefix = QuestionAnswer::stringOr(*answer, QStringLiteral("routing_prefix")),
        .routingSuffix = QuestionAnswer::stringOr(*answer, QStringLiteral("routing_suffix")),
    };
    return reading;
}

}  // namespace qm::TerminalDelegationQuestions
