#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPoint>
#include <QPointF>
#include <QString>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/TargetResolver.h"
#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

// Scrolling another application's window: the exact window of the latest snapshot
// (spent by the scroll, retried once in the foreground when nothing changed), or the
// window of a named application without a snapshot, with a local wheel turn when the
// daemon could not be asked to scroll. A local wheel never follows a daemon scroll that
// may have arrived. Main thread; never throws.
class ControlScrolling {
public:
    explicit ControlScrolling(ActionServices services);

    QCoro::Task<QJsonObject> scrollBoundWindow(QJsonObject args, ComputerControlEffectContext effect);
    // The scroll once the call's token named this valid snapshot: the direction checked,
    // the snapshot spent, the window scrolled and compared with it.
    QCoro::Task<QJsonObject> scrollSnapshot(ControlSnapshot snapshot, QJsonObject args,
                                            ComputerControlEffectContext effect);
    // Not annotated by the outcome judge: the router returns it as it is.
    QCoro::Task<QJsonObject> scrollVisibleApp(std::optional<QString> appName, QString direction,
                                              std::optional<qint64> amount, ComputerControlEffectContext effect);

    // Where in the window a scroll is aimed, in the pixels of the daemon's window
    // screenshot: the centre of the snapshot's image, else of the listed window scaled as
    // the daemon scales its screenshots. None when neither is known.
    QCoro::Task<std::optional<QPoint>> scrollPoint(Target target, qint64 windowID, std::optional<int> visualWidth,
                                                   std::optional<int> visualHeight);
    // Turns the wheel 3 × amount lines (amount clamped to 1...50) over the centre of the
    // target's front window, only while that window is topmost there; false when nothing
    // was posted (no window, another window in front, a cancelled effect).
    bool postScrollWheel(const Target& target, const QString& direction, qint64 amount,
                         const ComputerControlEffectContext& effect);
    // The largest screenshot side the daemon produces, asked once and kept.
    QCoro::Task<std::optional<qint64>> driverMaxImageDimension();

    // An integer under the key, at the top level or in nested objects, depth first.
    static std::optional<qint64> intValue(const QString& key, const QJsonObject& object);
    // 5 when absent, else clamped to 1...50.
    static qint64 scrollAmount(std::optional<qint64> amount);
    // The first dictionary of the reply's "windows" with that id ("window_id", else "id");
    // with `onScreenOnly`, one whose "is_on_screen" is false is passed over.
    static std::optional<QJsonObject> listedWindow(const QJsonObject& reply, qint64 windowID, bool onScreenOnly);
    // "verified" true or "effect" "confirmed", at any depth.
    static bool deliveryConfirmed(const QJsonObject& reply);

private:
    QCoro::Task<QJsonObject> foregroundRetry(ControlSnapshot snapshot, QJsonObject arguments, QJsonObject first,
                                             ComputerControlEffectContext effect);
    QJsonObject wheelFallback(const Target& target, const QString& direction, qint64 amount, const QString& requested,
                              const ComputerUseDriverError& error, const ComputerControlEffectContext& effect);
    std::optional<QPoint> frontWindowCentre(qint64 pid) const;
    int screenScale(QPointF centre) const;

    ActionServices m_services;
    TargetResolver m_resolver;
    std::optional<qint64> m_cachedMaxImageDimension;
    // Seen expired after a wait: the driver went away meanwhile.
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
