#pragma once

#include <optional>
#include <set>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "DispatchAuthority/ComputerControl/ComputerUseGoalEvidence.h"
#include "Foundation/Runtime/Clock.h"

// The records that pass between observing another application's window and acting on
// it. Ages are measured on the monotonic clock (`Clock::uptime`); wall time is kept only
// where a date reaches the goal judge.
namespace qm::ComputerControl {

// The application instance being controlled.
struct Target {
    QString appId;
    QString appName;
    qint64 processIdentifier = 0;

    bool operator==(const Target&) const = default;

    // Lower-cased app id, NUL, decimal pid: names an instance inside a task.
    QString targetKey() const;
    // The target key, "|", the decimal window id: one window in the goal evidence.
    QString windowKey(qint64 windowID) const;
    // App id as stored, "|", decimal pid: a parked daemon session.
    QString sessionKey() const;
};

struct TargetMatched {
    Target target;
};
struct TargetNotFound {
    std::optional<QString> requestedName;
};
struct TargetAmbiguous {
    QString requestedName;
    QStringList names;
};
using TargetResolution = std::variant<TargetMatched, TargetNotFound, TargetAmbiguous>;

// The conversation turn a task belongs to.
struct TaskScope {
    QString conversationID;
    qint64 sessionGeneration = 0;
    quint64 userIntentEpoch = 0;

    bool operator==(const TaskScope&) const = default;
};

// The one authorised multi-step computer-use task.
struct TaskAuthorization {
    QString publicToken;
    TaskScope scope;
    Nanoseconds createdAt{};
    QString originalGoal;
    bool mayOwnWorkflow = false;
    std::set<QString> targets;  // target keys
};

// One numbered control of an observation.
struct Control {
    int number = 0;
    qint64 elementIndex = 0;
    QString elementToken;
    QString axRole;
    QString roleLabel;
    QString title;
    QString value;
    bool enabled = true;
    bool editable = false;
    QStringList destinationContext;
    bool isVirtualized = false;
    // A placeholder the toolkit puts nowhere on screen (GTK's unmapped copy of a control):
    // scrolling never reveals it.
    bool isUnmappedCopy = false;

    bool operator==(const Control&) const = default;
};

// One element of the daemon's window-state tree as parsed.
struct ObservedElement {
    std::optional<qint64> elementIndex;
    std::optional<QString> elementToken;
    QString role;
    QString label;
    QString value;
    bool enabled = true;
    int depth = 0;
    bool isVirtualized = false;
    bool isUnmappedCopy = false;
};

// A screenshot of the target window ready for the model.
struct VisualFrame {
    QByteArray jpeg;
    int widthPixels = 0;
    int heightPixels = 0;
};

// The result of one successful observation.
struct ControlSnapshot {
    QString publicToken;
    std::optional<QString> taskToken;
    std::optional<TaskScope> taskScope;
    std::optional<int> visualWidthPixels;
    std::optional<int> visualHeightPixels;
    std::optional<QByteArray> visualJPEG;
    Target target;
    qint64 windowID = 0;
    QString windowTitle;
    Nanoseconds capturedAt{};
    QDateTime capturedAtDate;  // for the goal evidence
    std::vector<Control> controls;
    QString semanticSignature;
};

// The window a task is working in.
struct WindowLease {
    Target target;
    qint64 windowID = 0;
    QString windowTitle;
    QString taskToken;
    TaskScope taskScope;
    Nanoseconds capturedAt{};
};

// A one-use permission to have the task's goal judged.
struct GoalVerificationAuthorization {
    QString publicToken;
    QString taskToken;
    TaskScope taskScope;
    QString snapshotToken;
    std::vector<ComputerUseGoalEvidence> evidence;
    Target target;
    qint64 windowID = 0;
    QString windowTitle;
    QString semanticSignature;
    std::optional<QByteArray> visualJPEG;
    Nanoseconds createdAt{};
};

// Which computer-use task owns the workflow, for the voice session; never stored.
struct TaskOwnership {
    QString token;
    QString originalGoal;
    QString appName;
    QString appId;
    qint32 processIdentifier = 0;
};

// A new token for the model: an upper-case random UUID.
QString newPublicToken();

}  // namespace qm::ComputerControl
