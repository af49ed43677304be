#include "Orchestrator/Authority/UntrustedDelivery.h"

#include <algorithm>
#include <initializer_list>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QStringList>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ExistingDraftVoiceContinuationPolicy.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace untrustedDelivery {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// The values of one answer: "values" when it is an array of strings, else "value" when it
// is a string; none otherwise.
std::optional<QStringList> answerValues(const QJsonObject& answer) {
    const QJsonValue values = answer.value(QLatin1StringView("values"));
    if (values.isArray()) {
        QStringList texts;
        bool allStrings = true;
        for (const QJsonValue& value : values.toArray()) {
            if (!value.isString()) {
                allStrings = false;
                break;
            }
            texts.append(value.toString());
        }
        if (allStrings) return texts;
    }
    const QJsonValue value = answer.value(QLatin1StringView("value"));
    if (value.isString()) return QStringList{value.toString()};
    return std::nullopt;
}

bool valueIsGrounded(const QString& rawValue, const QMap<QString, QString>& labels, const QSet<QString>& spoken,
                     const QString& utterance) {
    const QString value = rawValue.trimmed();
    if (value.isEmpty()) return false;
    if (payloadExtractionIsGrounded(value, utterance)) return true;
    // An option's value ("2") is grounded by saying its label ("run the tests").
    const auto label = labels.constFind(value);
    if (label == labels.cend()) return false;
    const QStringList labelWords = normalizedWords(*label);
    if (labelWords.isEmpty()) return false;
    const bool everyWordSpoken =
        std::all_of(labelWords.begin(), labelWords.end(), [&](const QString& word) { return spoken.contains(word); });
    return everyWordSpoken || payloadExtractionIsGrounded(*label, utterance);
}

}  // namespace untrustedDelivery
}  // namespace

bool payloadExtractionIsGrounded(const QString& payload, const QString& utterance) {
    const QString trimmed = payload.trimmed();
    if (trimmed.isEmpty()) return false;
    if (UnicodeText::characterCount(trimmed) > UnicodeText::characterCount(utterance) + 24) return false;
    const QStringList words = payloadBoundaryWords(trimmed);
    if (words.isEmpty()) return true;
    const QStringList spokenList = payloadBoundaryWords(utterance);
    const QSet<QString> spoken(spokenList.begin(), spokenList.end());
    const qsizetype found =
        std::count_if(words.begin(), words.end(), [&](const QString& word) { return spoken.contains(word); });
    // found / words >= 0.6, in integers so that exactly 60% passes.
    return found * 5 >= words.size() * 3;
}

bool retryIsSpokenUnderTaint(const QString& utterance) {
    if (TerminalPromptInputPolicy::isTransportRetryControl(utterance)) return true;
    const QString phrase = ExistingDraftVoiceContinuationPolicy::normalizedWords(utterance).join(QLatin1Char(' '));
    if (isOneOf(phrase, {"do it", "yes do it", "please do it", "go ahead", "yes go ahead", "submit it", "execute it",
                         "send it"}))
        return true;
    const QStringList pieces = UnicodeText::runs(utterance.toLower());
    if (pieces.isEmpty() || pieces.size() > 4) return false;
    return std::any_of(pieces.begin(), pieces.end(), [](const QString& piece) {
        return isOneOf(piece, {"yes", "yeah", "yep", "sure", "ok", "okay", "resend", "retry"});
    });
}

bool questionAnswerIsUserGroundedUnderTaint(const QJsonObject& args, const QString& userIntent) {
    return questionAnswerIsUserGroundedUnderTaint(args, GateBindingsJson::readForRules(args), userIntent);
}

bool questionAnswerIsUserGroundedUnderTaint(const QJsonObject& args, const GateBindings& bound,
                                            const QString& userIntent) {
    const QStringList spokenList = normalizedWords(userIntent);
    if (isTrueArgument(args, "cancel_question"))
        return std::any_of(spokenList.begin(), spokenList.end(), [](const QString& word) {
            return isOneOf(word, {"cancel", "dismiss", "skip", "decline", "close", "ignore"});
        });
    const QJsonValue answersValue = args.value(QLatin1StringView("answers"));
    if (!answersValue.isArray()) return false;
    const QJsonArray answers = answersValue.toArray();
    if (answers.isEmpty()) return false;
    const QMap<QString, QString> labels = bound.question.optionLabels.value_or(QMap<QString, QString>());
    const QSet<QString> spoken(spokenList.begin(), spokenList.end());
    for (const QJsonValue& answer : answers) {
        if (!answer.isObject()) return false;
        const std::optional<QStringList> values = untrustedDelivery::answerValues(answer.toObject());
        if (!values || values->isEmpty()) return false;
        for (const QString& value : *values)
            if (!untrustedDelivery::valueIsGrounded(value, labels, spoken, userIntent)) return false;
    }
    return true;
}

bool liveAgentDeliveryIsUserGroundedUnderTaint(const QString& name, const QJsonObject& args,
                                               const ToolExecutionContext& context) {
    const std::optional<ToolName> tool = toolName(name);
    return tool && liveAgentDeliveryIsUserGroundedUnderTaint(*tool, args, context);
}

bool liveAgentDeliveryIsUserGroundedUnderTaint(ToolName tool, const QJsonObject& args,
                                               const ToolExecutionContext& context) {
    return liveAgentDeliveryIsUserGroundedUnderTaint(tool, args, GateBindingsJson::readForRules(args), context);
}

bool liveAgentDeliveryIsUserGroundedUnderTaint(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                               const ToolExecutionContext& context) {
    const QString& intent = context.userIntent;
    if (untrustedDelivery::isBlank(intent)) return false;

    // The target is judged without the payload and without the markers that vouch for it.
    QJsonObject bindingArgs = args;
    bindingArgs.remove(QStringLiteral("text"));
    GateBindings targetBindings = bound;
    targetBindings.terminal.implicitFocus = false;
    targetBindings.terminalPayload.authoritative = false;
    targetBindings.terminalPayload.supersession = false;
    targetBindings.terminalPayload.replanCapability = false;
    const std::optional<TerminalReferenceKind> kind = bound.terminal.referenceKind;
    const bool focusedOrSole = kind == TerminalReferenceKind::focused || kind == TerminalReferenceKind::sole;
    const bool focusEvidence = (focusedOrSole && bound.terminal.wasFocused == true) || bound.terminal.implicitFocus ||
                               kind == TerminalReferenceKind::sole;

    const QStringList intentWords = normalizedWords(intent);
    const auto spokenText = [&](const std::optional<QString>& reference) {
        if (!reference || untrustedDelivery::isBlank(*reference)) return false;
        const QStringList referenceWords = normalizedWords(*reference);
        return !terminalReferenceSlotOffsetsInWords(referenceWords, intentWords, intentWords, true).isEmpty() ||
               terminalReferenceIsMentionedInWords(referenceWords, intentWords, true);
    };
    const auto spoken = [&](const char* key) { return spokenText(stringArgument(args, QLatin1String(key))); };
    const auto targetBound = [&] {
        return focusEvidence || terminalPromptTargetIsBound(bindingArgs, targetBindings, intent);
    };

    switch (tool) {
    case ToolName::sendPrompt:
    case ToolName::appendTerminalPrompt: {
        if (!targetBound() && !spoken("terminal") && !spokenText(bound.terminal.title)) return false;
        const std::optional<QString> text = stringArgument(args, "text");
        if (!text || untrustedDelivery::isBlank(*text)) return false;
        if (payloadExtractionIsGrounded(*text, intent)) return true;
        if (conversationReferencedPayload(*text, intent, context.recentUserIntents) == *text) return true;
        GateBindings payloadBindings = bound;
        payloadBindings.terminalPayload.authoritative = false;
        payloadBindings.terminalPayload.supersession = false;
        return terminalDeliveryPayloadIsGrounded(args, payloadBindings, intent, context.recentUserIntents);
    }
    case ToolName::handoffTerminalOutput: {
        // Both ends of a hand-off are spoken; focus says nothing about which card is the source.
        if (!spoken("terminal") && !spokenText(bound.terminal.title)) return false;
        if (!spoken("source_terminal") && !spokenText(bound.handoffSource.title)) return false;
        const std::optional<QString> instruction = stringArgument(args, "instruction");
        if (!instruction || untrustedDelivery::isBlank(*instruction)) return true;
        return payloadExtractionIsGrounded(*instruction, intent);
    }
    case ToolName::submitTerminalPrompt: return targetBound();
    case ToolName::retryTerminalDelivery: return targetBound() && retryIsSpokenUnderTaint(intent);
    case ToolName::answerTerminalQuestion:
        return targetBound() && questionAnswerIsUserGroundedUnderTaint(args, bound, intent);
    default: return false;
    }
}

}  // namespace qm::IntentAuthority
