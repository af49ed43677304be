#include "Cognition/Questions/TerminalIntentQuestions.h"

#include <limits>

#include "Cognition/GenerativeLanguage/JsonNumbers.h"
#include "Cognition/Questions/PromptData.h"

namespace qm::TerminalIntentQuestions {
namespace {

QJsonObject terminalIntentConfidence() {
    return QuestionSchema::string({QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low")});
}

QString terminalIntentPrompt(const QString& fixed, const QString& utterance) {
    return fixed + QStringLiteral("\n\n<utterance>") + utterance + QStringLiteral("</utterance>");
}

QuestionRequest terminalIntentRequest(QString prompt, const QStringList& modes) {
    return QuestionRequest{
        .prompt = std::move(prompt),
        .schema = QuestionSchema::object({{QStringLiteral("mode"), QuestionSchema::string(modes)},
                                          {QStringLiteral("confidence"), terminalIntentConfidence()}}),
        .maxOutputTokens = 64,
        .timeout = 8.0,
        .diagnosticLabel = std::nullopt};
}

// Mode and confidence as strings, unjudged.
std::optional<std::pair<QString, QString>> terminalIntentModeAndConfidence(const QJsonObject& answer) {
    const auto mode = QuestionAnswer::string(answer, QStringLiteral("mode"));
    const auto confidence = QuestionAnswer::string(answer, QStringLiteral("confidence"));
    if (!mode || !confidence) return std::nullopt;
    return std::pair{*mode, *confidence};
}

}  // namespace

QuestionRequest submission(const QString& utterance) {
    return terminalIntentRequest(
        terminalIntentPrompt(QuestionPrompts::text(QStringLiteral("terminal-submission")), utterance),
        {QStringLiteral("submit"), QStringLiteral("draft_only"), QStringLiteral("ambiguous")});
}

QuestionRequest aggregateStatus(const QString& utterance) {
    return terminalIntentRequest(
        terminalIntentPrompt(QuestionPrompts::text(QStringLiteral("terminal-aggregate-status")), utterance),
        {QStringLiteral("aggregate_status_query"), QStringLiteral("none")});
}

QuestionRequest namedStatus(const QString& utterance, const QString& terminalTitle) {
    const QString fixed = QStringLiteral("One exact local coding-agent terminal named ") +
                          PromptData::line(terminalTitle) + QStringLiteral(" is already\npinned. ") +
                          QuestionPrompts::text(QStringLiteral("terminal-named-status"));
    return terminalIntentRequest(terminalIntentPrompt(fixed, utterance),
                                 {QStringLiteral("status_query"), QStringLiteral("none")});
}

std::optional<QuestionRequest> createCount(const QString& utterance, qint64 providerCallCount) {
    const QString trimmed = utterance.trimmed();
    if (providerCallCount <= 1 || trimmed.isEmpty()) return std::nullopt;
    return QuestionRequest{
        .prompt = terminalIntentPrompt(QuestionPrompts::text(QStringLiteral("terminal-create-count")), trimmed),
        .schema = QuestionSchema::object({{QStringLiteral("count"), QuestionSchema::integer(0, providerCallCount)},
                                          {QStringLiteral("confidence"), terminalIntentConfidence()}}),
        .maxOutputTokens = 48,
        .timeout = 6.0,
        .diagnosticLabel = std::nullopt};
}

std::optional<TerminalSubmissionSemanticProposal> readSubmission(const QJsonObject& answer) {
    const auto read = terminalIntentModeAndConfidence(answer);
    if (!read) return std::nullopt;
    const std::optional<TerminalSubmissionSemanticMode> mode = terminalSubmissionSemanticMode(read->first);
    if (!mode) return std::nullopt;
    return TerminalSubmissionSemanticProposal{*mode, read->second};
}

std::optional<AggregateTerminalStatusSemanticProposal> readAggregateStatus(const QJsonObject& answer) {
    const auto read = terminalIntentModeAndConfidence(answer);
    if (!read) return std::nullopt;
    return AggregateTerminalStatusSemanticProposal{read->first, read->second};
}

std::optional<NamedTerminalStatusSemanticProposal> readNamedStatus(const QJsonObject& answer) {
    const auto read = terminalIntentModeAndConfidence(answer);
    if (!read) return std::nullopt;
    return NamedTerminalStatusSemanticProposal{read->first, read->second};
}

std::optional<qint64> readCreateCount(const QJsonObject& answer, qint64 providerCallCount) {
    const auto confidence = QuestionAnswer::string(answer, QStringLiteral("confidence"));
    if (!confidence || *confidence == u"low") return std::nullopt;
    // Anything but a finite number from 1 to the call count is no answer.
    return JsonNumbers::integer(answer.value(QStringLiteral("count")), 1, providerCallCount);
}

}  // namespace qm::TerminalIntentQuestions
