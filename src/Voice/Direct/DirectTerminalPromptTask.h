#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"
#include "DispatchAuthority/Authority/SemanticTerminalDelegationTarget.h"
#include "DispatchAuthority/Authority/TerminalConversationalTurnPolicy.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Direct/DirectActionFrame.h"
#include "Voice/Dispatch/DirectLocalPaths.h"

namespace qm {

class TerminalSession;

// What the start decision of the prompt path hands its task: the turn as captured and the
// terminals as they stood then. Sessions are named by id and looked up again after every
// wait. A value.
struct DirectTerminalPromptInputs {
    DirectCapture captured;
    QString callID;
    // Untrimmed, as heard.
    QString utterance;
    QString apiKey;
    // The live terminals on the canvas, in target order.
    QList<QUuid> candidates;
    std::optional<TerminalConversationalTurnPolicy::Mode> mode;
    std::optional<SemanticTerminalDelegationTarget> statusTarget;
    std::optional<SemanticTerminalDelegationTarget> namedTarget;
    std::optional<SemanticTerminalDelegationTarget> existingDraftTarget;
    std::optional<SemanticTerminalDelegationTarget> exactTarget;
    bool continued = false;
    QList<SemanticTerminalDelegationSource> sources;
    QList<SemanticTerminalDelegationTarget> retryScope;
    QList<SemanticTerminalDelegationRetry> retries;
    QStringList recentUserTurns;
    // The delivery into an application started for the same words: when it takes them,
    // the prompt path stands down.
    std::optional<SharedTask<DirectPathOutcome>> companion;
};

// The task of the prompt path: at most one terminal call whose every written byte is the
// user's, a status answer, or a refusal that says nothing was written. Main thread only.
namespace DirectTerminalPromptTask {

// `owner` dies with the session: once it is gone the task ends having handled nothing.
QCoro::Task<DirectPathOutcome> run(QPointer<QObject> owner, DirectActionHost* host, DirectTerminalPromptInputs inputs,
                                   std::stop_token stop);

// The identity of the draft the session verifiably holds now; none without one, and while
// a delivery is queued, active or in flight.
std::optional<QString> verifiedDraftIdentity(TerminalSession& session);

// The session, generation and turn are still the captured ones, and the model has carried
// out no effect of its own in the turn.
bool environmentIsValid(DirectActionHost& host, const DirectCapture& captured, bool cancelled);

}  // namespace DirectTerminalPromptTask

}  // namespace qm
