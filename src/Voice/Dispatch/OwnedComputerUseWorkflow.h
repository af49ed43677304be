#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"

namespace qm {

// The multi-step computer-use task the voice session owns for one user turn: the driver's
// task, the app under control, the user's goal and what has been verified so far. A value;
// the session keeps the one live workflow, and every stage that suspends works on a copy.
struct OwnedComputerUseWorkflow {
    // One verified step.
    struct ProgressReceipt {
        int step = 0;
        QString action;  // snake case: "pressed_control", "opened_app", …
        QString app;
        QString outcome;

        friend bool operator==(const ProgressReceipt&, const ProgressReceipt&) = default;
    };

    static constexpr qsizetype maxProgress = 24;
    static constexpr int maxTransitions = 96;

    quint64 epoch = 0;
    qint64 generation = 0;
    // The user's goal as the driver's task recorded it.
    QString utterance;
    // The app under control; a workflow adopted from a driver task keys it "driver-task:<token>".
    SemanticAppDeliveryTarget target;
    // The in-app destination the user's own words bind, when they name one.
    std::optional<QString> expectedDestination;
    // None until a driver task exists, after the second recovery escalation and after a failure.
    std::optional<QString> taskToken;
    QString currentAppName;
    QList<ProgressReceipt> progress;  // newest last
    // A new user turn began while it ran: it waits for that turn to be resolved.
    bool awaitingUserTurnResolution = false;
    // The epoch of the user's request that suspended it: the calls of that request are its own.
    std::optional<quint64> supersededByEpoch;
    int consecutiveNoEffectTransitions = 0;
    int recoveryEscalations = 0;  // 0 to 2
    // It has stopped: nothing more runs for it.
    bool recoveryExhausted = false;
    // The next step must start from a fresh visual observation of the window.
    bool requiresVisualObservation = false;
    // A step is expected from the voice model.
    bool controllerTurnPending = false;
    int totalTransitions = 0;
    int consecutiveFailedObservations = 0;

    bool belongsTo(quint64 epochNow, qint64 generationNow) const {
        return epoch == epochNow && generation == generationNow;
    }
};

// The last screen observation a planner turn kept for the local step.
struct OwnedComputerUseObservation {
    quint64 epoch = 0;
    qint64 generation = 0;
    QJsonObject value;
};

// A goal check in progress: the finish call's one-use token.
struct PendingComputerUseGoalVerification {
    quint64 epoch = 0;
    qint64 generation = 0;
    QString taskToken;
    QString token;
};

}  // namespace qm
