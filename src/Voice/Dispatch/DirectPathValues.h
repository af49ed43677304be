#pragma once

#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Live/GeminiLiveEvent.h"

namespace qm {

// The one effect a local fast path carried out: its tool, the target it was bound to and the
// payload. Only the model's call for the same effect is answered from its receipt.
struct LocalEffectIdentity {
    ToolName tool;
    // The bound target's identifier text (a terminal session's, as its binder writes it).
    QString target;
    // None: the effect carried no payload (a read).
    std::optional<QString> payload;

    friend bool operator==(const LocalEffectIdentity&, const LocalEffectIdentity&) = default;
};

// What a local fast path did with the user's request: whether it dealt with it itself, its own
// tool result, and the effect that result is the receipt of (none for a refusal that did nothing).
struct DirectPathOutcome {
    bool handled = false;
    QJsonObject result;
    std::optional<LocalEffectIdentity> effect;
    // The id the effect went through the gate under: the gate's request entry it held or was
    // answered from answers the model's call for the same effect.
    std::optional<QString> gateCall;
};

// The model's reply held back while the local prompt path decides whether it answers the
// user itself: replayed when it stands down, dropped when it handled the request.
struct DirectTerminalQuarantine {
    static constexpr qsizetype maxBatches = 256;
    static constexpr qint64 maxAudioBytes = 33'554'432;

    std::optional<quint64> epoch;
    QList<GeminiLiveEvent::ServerContent> batches;
    qint64 audioBytes = 0;
    // A batch dropped past a bound carried these marks.
    bool overflowTurnComplete = false;
    bool overflowGenerationComplete = false;
    std::optional<SharedTask<>> drainTask;
    bool replaying = false;

    // Forgets every held batch, keeping their storage, and stops the drain.
    void clear() {
        if (drainTask) drainTask->cancel();
        drainTask.reset();
        epoch.reset();
        batches.clear();
        audioBytes = 0;
        overflowTurnComplete = false;
        overflowGenerationComplete = false;
        replaying = false;
    }
};

// Who opened a new user-intent epoch: the user's own new words, or the model's call (or the
// provider's own boundary) for the request already under way.
enum class TurnOpening { userWords, sameRequest };

// What the turn that asked the user to name an agent left for the next one.
struct PendingExistingDraftVoiceContinuation {
    QString conversationID;
    qint64 sessionGeneration = 0;
    quint64 originEpoch = 0;
    double createdAtUptime = 0;
    // Terminal to the identity of its verified draft then.
    QHash<QUuid, QString> draftIdentities;
};

}  // namespace qm
