#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"

namespace qm {

struct ControlObservationRequest;

// Other applications' controls: the front window listed in-process under a one-use token,
// a named or visual listing through the computer-control driver, a bound control
// pressed, and a named application's pressable controls for the voice's direct control.
// Main thread.
class ScreenControlTools {
public:
    // `tools` outlives these.
    explicit ScreenControlTools(ScreenTools& tools);

    // list_screen_elements
    QCoro::Task<QJsonObject> listScreenElements(QJsonObject args, ToolExecutionContext context,
                                                EffectCancellationTokenPtr token);
    // click_element: the control the gate bound to a one-use listing.
    QCoro::Task<QJsonObject> clickElement(QJsonObject args, EffectCancellationTokenPtr token);
    // click_element_sequence: the buttons the gate bound to one driver snapshot, in order.
    QCoro::Task<QJsonObject> clickElementSequence(QJsonObject args, EffectCancellationTokenPtr token);
    // The pressable controls of a named application's focused window, for the voice
    // session's direct control, read where the window stands: presses and raises nothing.
    // `stop` is the caller's task ending.
    QCoro::Task<SemanticNamedAppControlSnapshotResult> snapshotNamedAppControls(SemanticAppDeliveryTarget target,
                                                                                std::optional<QString> prioritizing,
                                                                                std::stop_token stop = {});
    // Brings the named application in front, for the press its caller has just authorised;
    // a sentence when it did not come in front (none on a desktop that raises no one's window).
    QCoro::Task<std::optional<QString>> raiseNamedApp(SemanticAppDeliveryTarget target, std::stop_token stop);

private:
    // The application `target` names, while the process it named is still that application.
    std::optional<RunningApplication> stillTheNamedApp(const SemanticAppDeliveryTarget& target) const;
    // The listing itself, before it is handed over as another application's text.
    QCoro::Task<QJsonObject> observeListing(QJsonObject args, ToolExecutionContext context,
                                            EffectCancellationTokenPtr token);
    // The driver's observation, the named application opened first when it is not running.
    QCoro::Task<QJsonObject> observeControlsLaunchingIfNeeded(ControlObservationRequest request,
                                                              std::function<bool(const QByteArray&)> frames,
                                                              ToolExecutionContext context,
                                                              EffectCancellationTokenPtr token);
    // Queues a visual listing's window image on the live voice connection while these
    // tools still exist.
    std::function<bool(const QByteArray&)> visionFrameSender(EffectCancellationTokenPtr token) const;
    // Waits up to 20 checks for the application to come in front; a failure sentence otherwise.
    // `stands` when the desktop lets no one raise another's window (Wayland): the app stays
    // where it is, and no refusal.
    struct Raising {
        std::optional<QString> refusal;
        bool stands = false;
    };
    QCoro::Task<Raising> bringToFront(qint64 pid, std::stop_token stop);

    ScreenTools& m_tools;
    const ScreenTools::Services& m_services;
    // Dies with these tools: a frame sender that outlives them queues nothing.
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm
