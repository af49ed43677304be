#pragma once

#include <optional>

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Voice/Dispatch/CallSemanticAuthority.h"
#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"

namespace qm {

// The execution context of one voice tool call that the per-call gate let through: whose
// words authorise it, how final and trusted they are, and the call identity it runs
// under, with the adjustments for an owned computer-use task, a bound confirmation
// answer, a batch terminal creation and the media tools. Everything the session holds is
// read by the caller and passed in. Pure; any thread.
namespace VoiceCallContext {

struct Inputs {
    quint64 authorityEpoch = 0;
    quint64 requestEpoch = 0;
    qint64 sessionGeneration = 0;
    QString conversationID;
    QString snapshotText;
    bool snapshotIsFinal = false;
    QString mediaEvidence;
    std::optional<QString> providerCallID;
    // The model's call as it was parsed where it arrived; none when it reaches no tool.
    std::optional<ToolSurface::ResolvedToolCall> providerCall;
    // The call the gate let through; none when it reaches no tool.
    std::optional<ToolSurface::ResolvedToolCall> gatedCall;
    std::optional<QString> executionAuthority;
    CallSemanticAuthority::Decision authority;
    bool boundConfirmation = false;
    ToolExecutionContext confirmationContext;
    // Both are the call's authority text, else the snapshot text, unless the explicit
    // media routing replaced them.
    QString mediaAuthorityText;
    QString mediaServiceAuthorityText;
    // The batch's fresh "create_terminal" calls, less the trimmed ones.
    QSet<QString> freshCreateCallIDs;
    // Settled by the caller, which may clear the session's pending replan epoch.
    bool prohibitsImplicitTerminalRetry = false;
    // The computer-use driver holds a task of this conversation, generation and epoch: task
    // input counts as computer control, but the task lends no authority.
    bool ownedTaskActive = false;
    QStringList recentUserIntents;  // the last 12 user turns, oldest first
    // The service's transcript of this epoch once it aligned to the audio; empty otherwise.
    QString providerTranscript;
    // The service's transcript of this epoch when it did not align; empty otherwise.
    QString unalignedProviderTranscript;
    // The recogniser's other tellings of the same utterance: they authorise nothing, as a
    // transcript that did not align.
    QStringList otherLocalHearings;
    // The utterance's words the recogniser heard in doubt (`LiveTranscriber::unsureWords`).
    QStringList unsureWords;
    std::optional<quint64> providerEchoSuspectEpoch;
    std::optional<QUuid> voiceActionTraceID;
    std::optional<OwnedComputerUseWorkflow> ownedWorkflow;
};

struct Built {
    ToolExecutionContext context;
    std::optional<ToolSurface::ResolvedToolCall> gatedCall;  // rewritten for an owned workflow's click
    bool computerControl = false;
    bool mediaTool = false;
};

// `batchStop` is left for the caller to set.
Built build(const Inputs& inputs);

// In a harness run only, logs the words the call `callID` is judged on, with its other hearings
// and the words heard in doubt, so a refused rendition can be read beside what was heard. No
// other run writes the user's words to the log.
void logJudgedWords(const std::optional<QString>& callID, bool isFinal, const ToolExecutionContext& context);

}  // namespace VoiceCallContext

}  // namespace qm
