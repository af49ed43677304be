#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Observation/PlanningSnapshots.h"
#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "ComputerUse/Runtime/CuaDaemonSessions.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/DesktopServices.h"

namespace qm {

namespace ComputerControl {
class HostAXBridge;
class ObservationStore;
struct ActionServices;
}  // namespace ComputerControl

class DesktopComputerDriver;
class SystemPermissions;

// What the driver works with, from the container: the desktop it observes, the
// permissions it checks, where daemon folders go and where its resources lie.
struct ComputerUseDriverServices {
    Clock* clock = nullptr;
    DesktopServices desktop;
    std::shared_ptr<SystemPermissions> permissions;
    // The one folder under which every daemon's private runtime folder is made (and swept).
    QString runtimeRoot;
    // This application's executable folder: resources are looked up beside it.
    QString applicationDirectory;
    // This application's own identity, refused as a target and passed to the daemon.
    QString ownAppId;
    qint64 ownProcessIdentifier = 0;
    // The app id the tool router prefers for a spoken app name; none for most.
    std::function<std::optional<QString>(const QString& appRequest)> preferredAppId;
    // The in-process Accessibility executor; none: the one over `desktop`.
    std::shared_ptr<ComputerControl::HostAXBridge> hostAX;
};

// The one owner of computer control of other applications: one control daemon per
// target application on a private socket, kept warm, stopped with the application; the
// numbered controls of the window it observed and the one-use tokens of the current task.
// Main thread. The binder queries are virtual so that tests can script a driver.
class ComputerUseDriver : public QObject {
public:
    using Target = ComputerControl::Target;
    using TaskScope = ComputerControl::TaskScope;
    using TaskAuthorization = ComputerControl::TaskAuthorization;
    using TaskOwnership = ComputerControl::TaskOwnership;
    using WindowLease = ComputerControl::WindowLease;
    using ControlSnapshot = ComputerControl::ControlSnapshot;
    using Control = ComputerControl::Control;

    explicit ComputerUseDriver(ComputerUseDriverServices services, QObject* parent = nullptr);
    // A driver with no desktop: every start answers that its resource is missing.
    explicit ComputerUseDriver(QObject* parent = nullptr);
    ~ComputerUseDriver() override;

    // --- Daemon sessions (`CuaDaemonSessions`): start, warm sessions, stop, daemon calls ---
    Q_OBJECT

public:
    using State = CuaDaemonSessions::State;
    using StartRequest = CuaDaemonSessions::StartRequest;
    using StartOutcome = CuaDaemonSessions::StartOutcome;
    using CallOutcome = CuaDaemonSessions::CallOutcome;

    State state() const { return m_sessions->state(); }
    std::optional<QString> lastError() const { return m_sessions->lastError(); }

    // Makes a ready daemon for the target the active session: reuses or adopts a warm
    // one, joins a start in flight for the same target, or launches one.
    QCoro::Task<StartOutcome> start(StartRequest request, ComputerControlEffectContext context) {
        return m_sessions->start(std::move(request), std::move(context));
    }
    // One daemon tool call on the session that serves the arguments' "pid" (else the
    // active one); renews an expired session once. Every outside caller passes false.
    QCoro::Task<CallOutcome> call(QString tool, QJsonObject arguments, bool renewedAfterExpiry,
                                  ComputerControlEffectContext context) {
        return m_sessions->call(std::move(tool), std::move(arguments), renewedAfterExpiry, std::move(context));
    }
    // A raw desktop-driver tool call, answered by the desktop driver unchanged.
    QCoro::Task<QJsonObject> callDriverTool(QJsonObject arguments, VisionFrameHandler visionFrameHandler,
                                            ComputerControlEffectContext context);

    // May start the daemon for that application in the background; returns at once.
    void prewarm(const QString& appId, qint64 processIdentifier);
    // Ends all computer control: the start in flight, the sweep, every daemon.
    virtual void stop();
    // Forgets the daemon sessions of one application instance.
    void resetSession(const Target& target) { m_sessions->resetSession(target); }

    bool sessionIsFresh(const std::optional<QString>& socketPath) const {
        return m_sessions->sessionIsFresh(socketPath);
    }
    std::optional<Nanoseconds> retirementDate(const QString& socketPath, std::optional<Nanoseconds> parkedAt) const {
        return m_sessions->retirementDate(socketPath, parkedAt);
    }
    void retireIdleSessions(Nanoseconds now) { m_sessions->retireIdleSessions(now); }
    void armIdleSweep() { m_sessions->armIdleSweep(); }
    void parkActiveSession() { m_sessions->parkActiveSession(); }
    void stopActiveSession() { m_sessions->stopActiveSession(); }
    // Turns the accessibility bus on for the application, once per pid, off the main thread.
    QCoro::Task<void> enableManualAccessibilityIfNeeded(qint32 pid);

    // The runtime folder and socket of the session that serves the target, if any.
    std::optional<QString> sessionDirectory(const Target& target) const { return m_sessions->sessionDirectory(target); }
    std::optional<QString> sessionSocket(const Target& target) const { return m_sessions->sessionSocket(target); }

    // Tool name, ":", pid, ":", window id, when the arguments hold both integers.
    static std::optional<QString> backgroundRefusalKey(const QString& tool, const QJsonObject& arguments) {
        return CuaDaemonSessions::backgroundRefusalKey(tool, arguments);
    }
    void rememberBackgroundRefusal(const QString& key) { m_sessions->rememberBackgroundRefusal(key); }
    const QStringList& backgroundRefusals() const { return m_sessions->backgroundRefusals(); }

    // The first Boolean (text) under the key, at the top level or in nested objects.
    static std::optional<bool> boolValue(const QString& key, const QJsonObject& object);
    static std::optional<QString> stringValue(const QString& key, const QJsonObject& object);

    // Default-ignorable scalars dropped, case and diacritics folded, trimmed.
    static QString normalizedIdentity(const QString& text);
    // Separators, controls, format and surrogate scalars dropped, trimmed, 180 characters at most.
    static QString sanitizedText(const QString& text);

    // What tests read of the sessions.
    int parkedSessionCount() const { return m_sessions->parkedSessionCount(); }
    std::optional<QString> activeSocketPath() const { return m_sessions->activeSocketPath(); }
    std::optional<qint64> activeDaemonProcessIdentifier() const { return m_sessions->activeDaemonProcessIdentifier(); }
    int activeCallsInFlight() const { return m_sessions->activeCallsInFlight(); }
    const QSet<qint32>& manualAccessibilityPIDs() const { return m_manualAccessibilityPIDs; }

Q_SIGNALS:
    void stateChanged();
    void lastErrorChanged();

public:
    // --- Observation: records, listing, resolution, window state, tasks, failures ---

    // The observation state, for the action and binding steps and for tests.
    const ComputerControl::ObservationStore& observationStore() const;
    // The task that owns the workflow in exactly this turn, for the voice session.
    std::optional<TaskOwnership> activeTaskOwnership(const QString& conversationID, qint64 sessionGeneration,
                                                     quint64 userIntentEpoch) const;
    std::optional<QString> activeTaskOriginalGoal(const QString& conversationID, qint64 sessionGeneration,
                                                  quint64 userIntentEpoch) const;
    std::optional<QString> activeTaskToken(const ComputerUseCallIdentity& context) const;
    void retireActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch);
    // Moves the task to the next turn when the user's words still name one of its apps.
    bool transferActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 fromEpoch, quint64 toEpoch,
                            const QString& userIntent);

    // What the daemon sessions tell the observation store when they end or move.
    // Stopped: the current snapshot, bound sequences, goal check and window lease go.
    void observationSessionStopped();
    // Parked: the window lease goes; snapshots and the task stay.
    void observationSessionParked();
    // The active daemon exited by itself: the current snapshot goes.
    void observationDaemonExited();

    // --- Gate bindings: a snapshot token's numbered control, button sequence or window,
    // re-read where the binding needs fresh proof, and the active task's repairs ---

    struct SequenceAttempt {
        std::optional<QJsonObject> keys;
        QString failureCode;
    };

    // Set after certain bound clicks: the next listing must be a visual one.
    virtual bool requiresVisualObservation() const;
    // The numbered controls of one window as a complete tool result, under a one-use
    // snapshot token; the stand-in observes nothing and says so without an "error".
    virtual QCoro::Task<QJsonObject> observeControls(ControlObservationRequest request, ComputerUseCallIdentity call,
                                                     VisionFrameHandler visionFrameHandler);

    virtual bool hasActiveTask(const QString& conversationID, std::optional<qint64> sessionGeneration) const;
    // A task is authorised for exactly this conversation, session generation and user turn.
    virtual bool hasActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch) const;
    // The task binding keys when the token is the current task's for exactly this call and
    // the application may be opened in it; the task stays the current one. None otherwise.
    virtual std::optional<QJsonObject> appContinuationBinding(QString taskToken, std::optional<QString> appName,
                                                              ComputerUseContinuationAuthority authority);
    // The same keys when the named application runs and the task may continue into it,
    // which then joins the task's targets. None otherwise.
    virtual std::optional<QJsonObject> continuationBinding(QString taskToken, std::optional<QString> appName,
                                                           ComputerUseContinuationAuthority authority);
    // The bound point while the snapshot's window still matches its image; none otherwise.
    virtual QCoro::Task<std::optional<QJsonObject>> visualPointBinding(VisualPointRequest request,
                                                                       ComputerUseCallIdentity call);
    // Whether the desktop sends no pointer input to other applications' windows at all
    // (a Wayland session), so no point of a window image can be clicked.
    virtual bool pointInputRefused() const;
    // The window of the active task's latest snapshot, with "snapshot_token" set to it.
    virtual QCoro::Task<std::optional<QJsonObject>> activeTaskWindowBinding(ComputerUseCallIdentity call);
    // The only editor of the active task's freshly observed window, with its typing keys.
    virtual QCoro::Task<std::optional<QJsonObject>> activeTaskUnambiguousEditorBinding(ComputerUseCallIdentity call);
    // A fresh observation of the active task's window, as a complete tool result.
    virtual QCoro::Task<std::optional<QJsonObject>> activeTaskRecoveryObservation(ComputerUseCallIdentity call);
    // The snapshot behind the token while it is still valid for this call.
    virtual QCoro::Task<std::optional<ControlSnapshot>> validSnapshot(QString token, ComputerUseCallIdentity call);
    // Makes the snapshot the current one, whose controls the next actions name, while its
    // token still names a kept snapshot; a token spent meanwhile stays spent.
    virtual void setControlSnapshot(ControlSnapshot snapshot);
    // The bound keys of one control of a snapshot.
    virtual QJsonObject controlBindingResult(const ControlSnapshot& snapshot, const Control& control);
    virtual QCoro::Task<std::optional<QJsonObject>> controlBinding(int index, QString snapshotToken,
                                                                   bool requiresEditable, ComputerUseCallIdentity call);
    virtual QCoro::Task<SequenceAttempt> controlSequenceBindingAttempt(QList<int> indices, QString snapshotToken,
                                                                       ComputerUseCallIdentity call);
    virtual QCoro::Task<std::optional<QJsonObject>> windowBinding(QString snapshotToken, ComputerUseCallIdentity call);

    // --- Goal verification: the task's window evidence for the independent judge and a
    // one-use token, good for thirty seconds, that freezes the final snapshot ---

    using GoalVerificationAuthorization = ComputerControl::GoalVerificationAuthorization;
    // Whether the task handed the voice model a window image, so the judge needs images too.
    virtual bool needsVisualGoalEvidence(const QString& taskToken, const ComputerUseCallIdentity& call) const;
    virtual std::optional<QString> issueGoalVerification(QString taskToken, QString snapshotToken,
                                                         std::optional<QString> appName, ComputerUseCallIdentity call);
    // The stored token's record while every check holds; a matching token that fails one is burnt.
    virtual std::optional<GoalVerificationAuthorization> validGoalVerificationAuthorization(
        QString verificationToken, QString taskToken, std::optional<QString> appName, ComputerUseCallIdentity call);
    // Spends the token on a fresh read of its window: {"app", "window", "final_snapshot_token"}
    // while the window still shows the judged state; none otherwise.
    virtual QCoro::Task<std::optional<QJsonObject>> consumeGoalVerification(QString verificationToken,
                                                                            QString taskToken,
                                                                            std::optional<QString> appName,
                                                                            ComputerUseCallIdentity call,
                                                                            ComputerControlEffectContext effect);

    // --- Planning snapshots: keyed candidates of the active task's window for the voice
    // session's planners, and whether such a view still describes the live window ---

    using ProviderControlPlanning = ComputerControl::PlanningSnapshots::ProviderPlanning;
    // A fresh observation's candidates when no editor could take the text; none otherwise.
    virtual QCoro::Task<std::optional<ComputerUseNoEditorSnapshot>> noEditorControlPlanningSnapshot(
        std::optional<QString> appName, std::optional<QString> expectedDestination, QString proposedText,
        ComputerUseCallIdentity call, ComputerControlEffectContext effect);
    // The candidates of the observation result the caller holds, while it is the current one.
    virtual std::optional<ComputerUseNoEditorSnapshot> currentControlPlanningSnapshot(
        const QJsonObject& observation, const std::optional<QString>& expectedDestination,
        const ComputerUseCallIdentity& call) const;
    // A fresh observation with the controls the voice model named by number picked out.
    virtual QCoro::Task<std::optional<ProviderControlPlanning>> providerControlPlanningSnapshot(
        QList<int> numbers, QString snapshotToken, ComputerUseCallIdentity call, ComputerControlEffectContext effect);
    virtual QCoro::Task<bool> noEditorPlanningSnapshotIsCurrent(ComputerUseNoEditorSnapshot snapshot,
                                                                ComputerUseCallIdentity call,
                                                                ComputerControlEffectContext effect);

    // --- Actions on what the gate bound: each re-checks its binding, spends the snapshot,
    // delivers, and proves the effect by reading the window again. `args` carries the
    // call's own keys and the gate's "_resolved_" keys. Never throw. ---

    // Presses the control the gate bound to a driver snapshot.
    virtual QCoro::Task<QJsonObject> clickBoundControl(QJsonObject args, ComputerControlEffectContext effect);
    // Presses the bound buttons in order.
    virtual QCoro::Task<QJsonObject> clickBoundControlSequence(QJsonObject args, ComputerControlEffectContext effect);
    // Types the call's text into the editor the gate bound to a driver snapshot.
    virtual QCoro::Task<QJsonObject> typeIntoBoundControl(QJsonObject args, ComputerControlEffectContext effect);
    // Presses one chord in the bound window, or invokes the bound menu path.
    virtual QCoro::Task<QJsonObject> pressBoundKeys(QJsonObject args, ComputerControlEffectContext effect);
    // Scrolls the bound window.
    virtual QCoro::Task<QJsonObject> scrollBoundWindow(QJsonObject args, ComputerControlEffectContext effect);
    // Scrolls the named (or frontmost) application's window without a snapshot.
    virtual QCoro::Task<QJsonObject> scrollVisibleApp(std::optional<QString> appName, QString direction,
                                                      std::optional<qint64> amount,
                                                      ComputerControlEffectContext effect);
    // A pointer action at the bound point of a visual snapshot's image.
    virtual QCoro::Task<QJsonObject> clickBoundVisualPoint(QJsonObject args, ComputerControlEffectContext effect);

private:
    ComputerUseDriverServices m_services;

    // The collaborators of the actions, over the observation half.
    ComputerControl::ActionServices actionServices() const;
    struct ClickActions;
    struct TypingActions;
    struct PointerActions;
    ClickActions& clickActions() const;
    TypingActions& typingActions() const;
    PointerActions& pointerActions() const;
    mutable std::shared_ptr<ClickActions> m_clickActions;
    mutable std::shared_ptr<TypingActions> m_typingActions;
    mutable std::shared_ptr<PointerActions> m_pointerActions;

    // Whether a computer-use task is authorised now (the observation store's answer).
    bool observationTaskAuthorized() const;

    std::unique_ptr<DesktopComputerDriver> m_desktopDriver;
    QSet<qint32> m_manualAccessibilityPIDs;

    // --- Observation state ---
    class ObservationSessions;
    struct Observation;
    Observation& observation() const;
    // Made on first use; shared so that its type may stay incomplete here.
    mutable std::shared_ptr<Observation> m_observation;
    // Last, so destroyed first: the daemons end while the observation half they report to stands.
    std::unique_ptr<CuaDaemonSessions> m_sessions;
};

}  // namespace qm
