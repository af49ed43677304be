#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class VoiceTurn;

struct BrowserLinkSelectionSemanticProposal;
struct DirectPathOutcome;
struct ToolBatchCallGate;

// The fixed rules of a tool-call batch: the traits its calls are asked for, the replay of
// finished terminal deliveries, the rewrites of a call's arguments and the batch's fixed
// results. Pure.
namespace ToolBatchRules {

// Whether some call of the batch reaches a tool with the trait.
bool anyCallHas(const QList<FunctionCallPayload>& calls, ToolTrait trait);
// Whether some call of the batch reaches that tool.
bool anyCallIs(const QList<FunctionCallPayload>& calls, ToolName tool);
// A row trait of the call's tool; false for a call that reaches no tool.
bool callHas(const FunctionCallPayload& call, ToolTrait trait);

using CompletedDeliveryLookup =
    std::function<std::optional<QJsonObject>(ToolName name, const QJsonObject& args, const ToolExecutionContext&)>;
// Splits the batch into terminal deliveries the ledger holds as finished and fresh calls;
// `base` is the lookup context every call shares (its call id is set per call). A call
// that reaches no tool has nothing recorded and stays fresh.
TerminalDeliveryReplayPartition completedTerminalDeliveryReplayPartition(const QList<FunctionCallPayload>& calls,
                                                                         const ToolExecutionContext& base,
                                                                         const CompletedDeliveryLookup& lookup);

// The turn's final words for `epoch`: a provisional final, else the final local words.
std::optional<QString> finalAuthorityText(const VoiceTurn& turn, quint64 epoch);
// The final words, else the fallback when it is not blank.
std::optional<QString> batchAuthorityText(const VoiceTurn& turn, quint64 epoch, const QString& fallback);
// Two transcripts with the same words, whatever their case and punctuation.
bool sameSpokenWords(const QString& first, const QString& second);

// The most calls one message of the model is taken in with; a real model sends a few. The
// calls past it are each refused at once, so that every call the model waits on is answered
// without the window stalling on a flood.
inline constexpr qsizetype maximumCallsPerMessage = 32;
// A call past `maximumCallsPerMessage` in its message.
QJsonObject overCallCapResult();

// A call the batch did not get to run.
QJsonObject notRunResult();
// A second media action in one user request.
QJsonObject mediaAlreadyAttemptedResult();
// A repeated observation answered from the batch's first one.
QJsonObject replayedObservation(QJsonObject cached, bool visualRequested);
// What a local delivery into an application of the same request means for one of the model's
// calls: its receipt answers the call for the same effect, a different text for the same typing
// is refused, and anything else (a read, another kind of step) is judged on its own.
enum class LocalAppAnswer { answer, refuse, judgeAlone };
LocalAppAnswer localAppDeliveryAnswer(const DirectPathOutcome& outcome, std::optional<ToolName> tool,
                                      const QJsonObject& args);
// Whether the request's verified, completed goal answers the call instead of running it:
// it does for every effect, and a read still runs.
bool completedGoalAnswersCall(const FunctionCallPayload& call);
// Whether every call of the batch only reads: none is an effect or reaches no tool.
bool onlyReads(const QList<FunctionCallPayload>& calls);
// The refusal of a second, different text after the request's text was typed.
QJsonObject otherTextAfterLocalDeliveryResult(const QJsonObject& delivered);
// The key a screen observation of one application is kept under in a batch.
QString observationKey(const QJsonObject& args);
// The first successful screen observation of each application in one batch, by key.
using BatchObservations = QHash<QString, QJsonObject>;
// The answer to a repeated observation, from the batch's first one; none for any other
// call, or for one that carries its own task token.
std::optional<QJsonObject> observationReplay(const BatchObservations& observations, std::optional<ToolName> tool,
                                             const QJsonObject& args);
// Keeps the result of an observation that carried no task token, when it is its
// application's first success.
void rememberObservation(BatchObservations& observations, std::optional<ToolName> tool, const QJsonObject& args,
                         const QJsonObject& result);

// The routings by the user's own words, for a call whose authority is not trusted; each
// may rewrite the gated call, and answers a refusal message or none when the call goes on.
// The first routing point: the media words for a media call, then the named terminal agent
// and the named application. It also settles the call's media authority texts.
std::optional<QString> routeByUsersWords(ToolBatchCallGate& gate, const QString& snapshotText,
                                         const QString& mediaEvidence);
// The browser surface the words name.
std::optional<QString> routeBrowserSurface(ToolBatchCallGate& gate, const QString& snapshotText);

// The arguments of a numbered-link call once the user's own choice is known: from the
// resolved call, so the user's number and scope replace whatever the model chose.
QJsonObject userChosenLinkArgs(QJsonObject args, const BrowserLinkSelectionSemanticProposal& choice);
// The failure code a computer-control result that names none is given.
QString computerControlFallbackFailureCode(std::optional<ToolName> name, const QJsonObject& args);
// The activity hint of a computer-use step, from the call's own label.
QString computerUseStepHint(QString label, int step);
// Whether the activity hint is a computer-use step's, which outlives its batch.
bool isComputerUseHint(const QString& hint);

// The second structural replan of an epoch.
QJsonObject replanLimitResult();
// A terminal mutation on a conversational greeting, status question or unbound retry.
QJsonObject conversationalTurnBlockedResult(const QString& toolWireText);
// A call of another family than the local effect that carried out the request: it must not
// read as done, and it must not run a second time either.
QJsonObject carriedOutLocallyResult();
// A creation the turn's draft binding made needless.
QJsonObject boundToExistingDraftResult();
// A local path's result handed to the call it also answers.
QJsonObject deduplicated(QJsonObject result);
// The answer to a call held back by the turn's workspace switch that handled the request.
QJsonObject workspaceSwitchAnswer(std::optional<ToolName> tool, const QJsonObject& switched);
// The answer to a call held back by a local delivery into an application that answers it.
QJsonObject appDeliveryAnswer(std::optional<ToolName> tool, const QJsonObject& delivered);
// The answer the turn's local terminal prompt gives a status read, the canvas state or a
// creation its draft binding made needless; none when the call still runs.
std::optional<QJsonObject> localPromptAnswer(ToolName tool, bool handled, const QJsonObject& result);

// Whether the turn's local prompt outcome answers the model's `tool` call with `args`, whose
// terminal the gate's binder resolved to `boundTarget` (none when it names none). A refusal that
// committed nothing answers any such call of its turn; a receipt only the call for its own
// effect (same tool, bound target and payload), and a local read only the model's read.
bool localPromptOutcomeAnswersCall(const DirectPathOutcome& outcome, ToolName tool,
                                   const std::optional<QString>& boundTarget, const QJsonObject& args);

}  // namespace ToolBatchRules

}  // namespace qm
