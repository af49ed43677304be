#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/LiveOutcomeNotice.h"

// Pure questions the voice session and the voice tool dispatch ask about a
// turn and each call of a batch: whose words authorise it, how a batch splits,
// and which local receipt a result deserves. No state, any thread.
namespace qm::ToolDispatchAuthorityPolicy {

// Turn evidence.

// True for a final whose segment the provider or push-to-talk closed.
bool shouldFlushLocalFinalImmediately(bool isFinal, qint64 segment, const QSet<qint64>& providerBoundarySegments);
std::optional<quint64> providerTranscriptIngressOwnerAtTurnComplete(std::optional<quint64> existingOwner,
                                                                    std::optional<quint64> retainedOwner,
                                                                    quint64 currentEpoch);
bool assistantAudioClosesWitnessedTurn(bool hasNewAssistantAudio, const QString& witnessedIntent);

// Admission.

struct CompletedTerminalReplayPartition {
    // Batch positions, ascending.
    QList<qsizetype> completedIndices;
    QList<qsizetype> freshIndices;

    friend bool operator==(const CompletedTerminalReplayPartition&, const CompletedTerminalReplayPartition&) = default;
};

// Terminal prompt tools act only on the final words captured with the call,
// never on a refreshed intent; every other tool takes the refreshed intent.
std::optional<QString> finalAuthorityForExecution(std::optional<ToolName> tool, const QString& capturedIntent,
                                                  bool capturedIsFinal, const std::optional<QString>& refreshedIntent);
// Internal tool names with an effect outside terminals; exact, case-sensitive.
bool isNonTerminalEffectTool(const QString& toolName);
// A model call of a terminal prompt, read or canvas-state tool waits for the local terminal
// prompt of its own turn, so one request is not carried out twice.
bool shouldAwaitDirectTerminalPlanBeforeProvider(const QString& toolName, std::optional<quint64> directPlanEpoch,
                                                 quint64 authorityEpoch, bool hasDirectTask);
CompletedTerminalReplayPartition completedTerminalReplayPartition(const QList<bool>& completedFlags);

// Outcome notices. Statuses are compared lower-cased, tool names exactly;
// `verified` absent is distinct from false.

LiveCanvasOutcomeNotice liveCanvasOutcomeNotice(const QString& toolName, const std::optional<QString>& status,
                                                std::optional<bool> verified, bool hasError,
                                                const std::optional<QString>& captureScope);
LiveTerminalReadOutcomeNotice liveTerminalReadOutcomeNotice(const QString& toolName,
                                                            const std::optional<QString>& status,
                                                            std::optional<bool> verified,
                                                            const std::optional<QString>& taskState, bool hasError);
LiveBrowserOutcomeNotice liveBrowserOutcomeNotice(const QString& toolName, const std::optional<QString>& status,
                                                  std::optional<bool> verified, bool hasError);
LiveWorkspaceOutcomeNotice liveWorkspaceOutcomeNotice(const QString& toolName, const std::optional<QString>& status,
                                                      std::optional<bool> verified, bool hasError,
                                                      bool hasReopenWarnings);
LiveTerminalDeliveryOutcomeNotice liveTerminalDeliveryOutcomeNotice(
    const QString& toolName, const std::optional<QString>& status, std::optional<bool> verified,
    const std::optional<QString>& deliveryState, const std::optional<QString>& runtimeState,
    const std::optional<QString>& failureCode, bool hasError);
// For a result that finished after the user had started a newer request.
SupersededOutcomeNotice supersededOutcomeNotice(const std::optional<QString>& status, std::optional<bool> verified,
                                                bool partialChangesPossible, bool sideEffectMayHaveStarted,
                                                bool effectCommitReported);

}  // namespace qm::ToolDispatchAuthorityPolicy
