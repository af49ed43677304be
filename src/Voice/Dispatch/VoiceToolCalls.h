#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Dispatch/ComputerUseStepCounter.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Dispatch/TerminalStructuralReplanTurnGate.h"
#include "Voice/Dispatch/ToolBatchValues.h"
#include "Voice/Dispatch/TurnTerminalCreateLedger.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class LiveTranscriber;
class Orchestrator;
class TurnRecovery;
class VoiceTurns;
class VoiceUserCaptionPresenter;
class VoiceTurn;

// The model's tool calls: each batch is taken in here, gated call by call through the
// orchestrator in its own task (`ToolBatch`), and answered in one frame only while its
// session generation, connection and turn are current. Batches of one turn run one
// after another. Main thread only; owned by the session.
class VoiceToolCalls : public QObject {
public:
    // What tool calls need from the session that owns them.
    class Host : public VoiceSessionFacts {
    public:
        virtual VoiceTurn& turn() = 0;
        virtual const QString& toolConversationID() const = 0;
        virtual GeminiLiveClient& client() const = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual LiveTranscriber& transcriber() const = 0;
        virtual VoiceUserCaptionPresenter& userCaptionPresenter() = 0;
        // The local speech segment closed at a tool boundary ends the turn it carries.
        virtual void markProviderTurnBoundary(qint64 segment) = 0;
        // Checks again the terminal actions admitted on words that were not final yet.
        virtual void validateProvisionalTerminalActions(const QString& finalText) = 0;
        virtual void toolTasksChanged() = 0;
        // A tool result the typed conversation shows or waits on.
        // `countsForRequest`: the request metric is open, so the typed turn shows the step.
        virtual void recordTypedToolResult(const QJsonObject& result, quint64 epoch, qint64 generation,
                                           bool countsForRequest) = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts a tool call quiets while it runs.
    struct Parts {
        TurnRecovery& recovery;
        AssistantSpeech& speech;
        AssistantCaption& caption;
        VoiceTurns& turns;
    };
    // A running batch: its task and the token that guards the delivery of its answers.
    struct Batch {
        SharedTask<> task;
        EffectCancellationTokenPtr deliveryToken;
    };

    // The outcome reports a delivered batch's answers pass through, in this order, before the
    // frame goes out; each picks its own tools. Answers already told locally are left out.
    using OutcomeReport = std::function<void(const QList<ToolResponseRecord>& records)>;
    struct LiveOutcomeReports {
        OutcomeReport media;
        OutcomeReport externalDelivery;
        OutcomeReport systemControl;
        OutcomeReport workspace;
        OutcomeReport browser;
        OutcomeReport canvas;
        OutcomeReport terminalLaunch;
        OutcomeReport terminalControl;
        OutcomeReport terminalLifecycle;
        OutcomeReport agentWorkStatus;
        OutcomeReport terminalRead;
        OutcomeReport terminalDelivery;
    };

    VoiceToolCalls(Host& host, AppState& state, VoiceSessionServices& services, Parts parts);
    void setLiveOutcomeReports(LiveOutcomeReports reports) { m_reports = std::move(reports); }
    // Epochs start over with each session, so nothing keyed by one may outlive it.
    void beginSession();

    // Live events.
    void handleToolCall(const GeminiLiveEvent::ToolCall& call);
    // Takes in one batch of the model's calls, in the model's order.
    void dispatch(QList<FunctionCallPayload> calls, qint64 connectionGeneration);
    // A confirmation request raised on words that were not final yet waits up to 2 s for
    // them, so the model hears the question in its final form; answers the form to send.
    static QCoro::Task<QJsonObject> holdProvisionalConfirmationUntilFinal(QPointer<VoiceToolCalls> self,
                                                                          QJsonObject result, quint64 authorityEpoch,
                                                                          qint64 generation,
                                                                          qint64 connectionGeneration,
                                                                          std::stop_token stop);
    // Sends a batch's answers as one frame while the batch is current; otherwise tells the
    // user what finished after they moved on.
    void deliverToolResponses(QList<ToolResponseRecord> records, qint64 generation, qint64 connectionGeneration,
                              quint64 authorityEpoch, const EffectCancellationTokenPtr& responseDeliveryToken,
                              bool taskIsCancelled);
    bool actionInFlight() const;
    // The turn whose untrusted content came only from an observation-only read, and its app.
    const std::optional<std::pair<quint64, QString>>& untrustedObservationOnlyApp() const {
        return m_untrustedObservationOnlyApp;
    }
    bool hasDispatchTasks() const { return !m_toolDispatchTasks.isEmpty(); }
    // Stops every batch and withdraws its delivery; true when there were any.
    bool cancelAll();
    // Stops every batch without withdrawing what is already being delivered.
    void stopAll();
    void ignoreResultsFor(const QStringList& ids);
    const QSet<QString>& cancelledToolIDs() const { return m_cancelledToolIDs; }
    const QHash<QUuid, Batch>& toolDispatchTasks() const { return m_toolDispatchTasks; }
    // The session's local fast paths, which a batch waits for, answers from or cancels.
    DirectLocalPaths& directPaths() { return m_directPaths; }
    // The step number computer use shows, which the owned workflow's local steps count too.
    ComputerUseStepCounter& computerUseSteps() { return m_computerUseSteps; }

private:
    friend class OwnedTaskStages;
    friend class ToolBatch;
    friend class TerminalCreateBatchStage;

    Orchestrator* orchestrator() const { return m_services.orchestrator ? m_services.orchestrator() : nullptr; }
    // The stored answer of the session's own computer-use goal when it already finished or
    // stopped in this turn.
    std::optional<QJsonObject> completedComputerUseReplay(quint64 epoch, qint64 generation) const;
    // The terminal deliveries of the calls the ledger holds as finished, and the calls still
    // to gate, as looked up for that conversation and session generation.
    TerminalDeliveryReplayPartition partition(const QList<FunctionCallPayload>& calls, quint64 epoch,
                                              const QString& userIntent, bool userIntentIsFinal, bool untrusted,
                                              const QString& conversationID, qint64 generation);
    // The turn boundary of the batch entry.
    void settleTurnBoundary(const QList<FunctionCallPayload>& calls, const QSet<QString>& completedCreateCallIDs,
                            bool continuationObtained);
    // The batch is a step of the session's own computer-use task in `epoch`, which it keeps.
    bool isOwnedComputerUseStep(quint64 epoch) const;
    void closeLocalSpeechSegment();
    void reportSupersededToolOutcomes(const QList<ToolResponseRecord>& records);
    void answerOutOfTurn(QList<ToolResponseRecord> records, qint64 generation, qint64 connectionGeneration);
    bool batchIsCurrent(qint64 generation, qint64 connectionGeneration, quint64 epoch) const;
    // Logs that the calls of `records` have every answer they will get, once the frames sent
    // before it have been handed to the socket.
    static void logSettledLater(const QList<ToolResponseRecord>& records);

    // The turn records a batch settles its calls against.
    // The one media action of `epoch`: false when the epoch already had it.
    bool claimMediaAction(quint64 epoch);
    // Shows what a call does; a computer-use step shows its number in the turn's count and
    // answers it, any other call answers 0.
    int showCallActivity(quint64 epoch, const QString& label, bool computerUseStep);
    // A shown step's receipt; `live`: the batch is still current.
    void publishComputerUseStep(int step, const QJsonObject& result, bool live);
    // Whether an earlier turn's structural replan still waits for its follow-up; its record
    // is dropped once the replan's capability is gone.
    bool earlierReplanStillPending(quint64 epoch, const QString& conversationID, qint64 generation);
    // A terminal prompt that succeeded settles its own turn's replan.
    void settleReplanBySuccess(std::optional<ToolName> tool, const QJsonObject& result, quint64 epoch);
    // The epoch's one structural replan: a result that passes it stays, a later one in the
    // same epoch becomes the replan-limit failure and its capability is withdrawn.
    void applyStructuralReplanLimit(QJsonObject& result, quint64 epoch);
    // Withdraws the replan the result offered, and the epoch's wait for its resolution.
    void retireReplanCapability(const QJsonObject& result, quint64 epoch);
    // Marks the turn as having read outside content when the result may hold some; a lone
    // application's screen listing is remembered as the only such content.
    void noteUntrustedToolContext(quint64 epoch, qint64 generation, const QString& assessedTool,
                                  const QJsonObject& args, const QJsonObject& result);

    Host& m_host;
    Parts m_parts;
    AppState& m_state;
    VoiceSessionServices& m_services;
    QHash<QUuid, Batch> m_toolDispatchTasks;
    QSet<QString> m_cancelledToolIDs;
    LiveOutcomeReports m_reports;
    DirectLocalPaths m_directPaths;
    ComputerUseStepCounter m_computerUseSteps;
    // The one media action of a user request.
    std::optional<quint64> m_mediaPlayTurnGateEpoch;
    // One structural terminal replan per turn, and the turn whose follow-up has not yet succeeded.
    TerminalStructuralReplanTurnGate m_terminalStructuralReplanTurnGate;
    std::optional<quint64> m_unresolvedTerminalStructuralReplanEpoch;
    // Within a turn, the one application whose screen listing is the only outside content seen.
    std::optional<std::pair<quint64, QString>> m_untrustedObservationOnlyApp;
    // What the current request created, so a later batch of it opens no terminal twice.
    std::optional<TurnTerminalCreateLedger> m_turnTerminalCreateLedger;
};

}  // namespace qm
