#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "Cognition/Questions/QuestionRequest.h"
#include "DispatchAuthority/Authority/AggregateTerminalStatusAuthorityPolicy.h"
#include "DispatchAuthority/Authority/NamedTerminalStatusAuthorityPolicy.h"
#include "DispatchAuthority/Authority/TerminalSubmissionSemanticMode.h"

namespace qm {

// Whether a terminal request should start the agent, as the model read it.
struct TerminalSubmissionSemanticProposal {
    TerminalSubmissionSemanticMode mode = TerminalSubmissionSemanticMode::ambiguous;
    QString confidence;

    friend bool operator==(const TerminalSubmissionSemanticProposal&,
                           const TerminalSubmissionSemanticProposal&) = default;
};

// Four narrow readings of one utterance about coding-agent terminals: submit or
// draft, a status overview of all agents, the status of one pinned agent, and
// how many terminals to open. Each answer is only a proposal that an authority
// policy admits against the user's final words. Pure; any thread.
namespace TerminalIntentQuestions {

QuestionRequest submission(const QString& utterance);
QuestionRequest aggregateStatus(const QString& utterance);
QuestionRequest namedStatus(const QString& utterance, const QString& terminalTitle);
// None (ask nothing) for a call count of 1 or less or an utterance of only spaces.
std::optional<QuestionRequest> createCount(const QString& utterance, qint64 providerCallCount);

std::optional<TerminalSubmissionSemanticProposal> readSubmission(const QJsonObject& answer);
std::optional<AggregateTerminalStatusSemanticProposal> readAggregateStatus(const QJsonObject& answer);
std::optional<NamedTerminalStatusSemanticProposal> readNamedStatus(const QJsonObject& answer);
// A count from 1 to the call count at a confidence other than "low".
std::optional<qint64> readCreateCount(const QJsonObject& answer, qint64 providerCallCount);

}  // namespace TerminalIntentQuestions

}  // namespace qm
