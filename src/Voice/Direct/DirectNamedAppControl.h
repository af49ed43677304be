#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/NamedAppControlSemanticProposal.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"
#include "Platform/RunningApplications.h"
#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Dispatch/DirectLocalPaths.h"

namespace qm {

class AppDeliveryTargets;
class DirectAppDeliverySession;
struct ToolExecutionContext;

// Where the presses may come from: the local compilers only, or a model question after them.
enum class ControlPlanning { localOrModel, localOnly };

// One request to press visible controls of a named application. A value.
struct NamedAppControlRequest {
    AppDeliverySemanticProposal proposal;
    QString utterance;
    SemanticAppDeliveryTarget target;
    QString apiKey;
    qint64 generation = 0;
    quint64 epoch = 0;
    bool authorityWasFinal = false;
    bool initiallyUntrusted = true;
    bool initiallyEchoSuspect = true;
    bool initiallyMediaQuarantined = true;
    ControlPlanning planning = ControlPlanning::localOrModel;
    // The words name no application and go on from the sum the user's last request pressed.
    bool continuesSum = false;
    // The run's call identifier: its claim, and with "-step-<n>" each press.
    QString callID;
};

// What a run came to. `notCompiled`: a local-only request that found no local plan.
struct NamedAppControlOutcome {
    DirectPathOutcome outcome;
    bool notCompiled = false;
};

// Presses visible controls of a named application on the user's final words and reports
// the verified outcome itself: a keypad's keys in one gate call of "click_element_sequence"
// on the reading the plan was bound on, other controls one gate call of "click_element"
// each, matched exactly once on a fresh reading of the window. Stands down, pressing and saying
// nothing, whenever the authority lapses before the first press or nothing binds. Main
// thread only; owned by the delivery path.
class DirectNamedAppControl final : public QObject {
public:
    DirectNamedAppControl(DirectActionHost& host, DirectAppDeliverySession& session, AppDeliveryTargets& targets,
                          QObject* parent = nullptr);

    QCoro::Task<NamedAppControlOutcome> perform(NamedAppControlRequest request, std::stop_token stop);

    // The message of an interruption after `completed` verified presses.
    static QString interruptedMessage(int completed);
    // The result of a sequence cut short.
    static QJsonObject partialResult(const QString& message, int completed);

private:
    struct Run;

    bool authorityIsCurrent(const Run& run, bool cancelled) const;
    bool untrustedIsOnlyTargetRead(const NamedAppControlRequest& request) const;
    NamedAppControlOutcome standDown(const QString& reason, quint64 epoch) const;
    QCoro::Task<std::optional<SemanticNamedAppControlSnapshot>> snapshot(const Run& run, std::stop_token stop,
                                                                         std::optional<QString>* failure);
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> choose(const Run& run,
                                                                       const SemanticNamedAppControlSnapshot& snapshot,
                                                                       QString* source, bool* notCompiled,
                                                                       std::stop_token stop);
    // Brings the named app in front for the press about to be made, while the turn that asked
    // still holds; false when it no longer does or the app did not come in front.
    QCoro::Task<bool> raise(const Run& run, std::stop_token stop);
    void claim(const Run& run, const QString& signature);
    QCoro::Task<NamedAppControlOutcome> pressAll(Run& run, std::stop_token stop);
    // The whole plan as one gated sequence of presses on the reading it was bound on.
    QCoro::Task<NamedAppControlOutcome> pressTogether(Run& run, std::stop_token stop);
    QCoro::Task<QJsonObject> press(const Run& run, ToolName name, QJsonObject args, int step, std::stop_token stop);
    // Whether the request stays with this path or passes on to the model.
    enum class Handling : bool { passedOn, handled };
    enum class Sequence : bool { stopped, complete };
    NamedAppControlOutcome finishSequence(const Run& run, QJsonObject result, Handling handling, int completed,
                                          const std::optional<QString>& lastControl, Sequence sequence);
    ToolExecutionContext pressContext(const Run& run, int step) const;

    DirectActionHost& m_host;
    DirectAppDeliverySession& m_session;
    AppDeliveryTargets& m_targets;
};

}  // namespace qm
