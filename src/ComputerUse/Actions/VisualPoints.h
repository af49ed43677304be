#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

// A pointer action at a point of the latest window screenshot, named in thousandths
// of its width and height: bound at the gate against the snapshot and the window's
// place, re-checked before the effect (the window has not moved, the image around the
// point still shows the same), then clicked, double-clicked, dragged through the daemon
// or hovered by a local pointer move. Main thread, but for the image work; never throws.
class VisualPoints {
public:
    explicit VisualPoints(ActionServices services);

    using Request = VisualPointRequest;

    // The "_resolved_" keys of the bound point; none refuses the call.
    QCoro::Task<std::optional<QJsonObject>> visualPointBinding(Request request, ComputerUseCallIdentity call);
    QCoro::Task<QJsonObject> clickBoundVisualPoint(QJsonObject args, ComputerControlEffectContext effect);
    // The click once the call's token named this valid snapshot: the binding re-checked
    // against the window and its image, then the action and the check of its effect.
    QCoro::Task<QJsonObject> clickSnapshotPoint(ControlSnapshot snapshot, QJsonObject args,
                                                ComputerControlEffectContext effect);

    // A fresh screenshot of the snapshot's window still shows what the snapshot did at the
    // point (and the end point), with the same controls; false when that cannot be shown.
    QCoro::Task<bool> visualContentStillMatches(ControlSnapshot snapshot, int x, int y, std::optional<int> endX,
                                                std::optional<int> endY);
    // The 129 × 129 pixel square around the point is the same in both images (each
    // channel within 1/255). Pure; any thread.
    static bool visualPatchMatches(const QByteArray& oldImage, const QByteArray& newImage, int x, int y);
    // Moves the pointer to the point over the snapshot's window when its application is
    // in front and the window is topmost there: {"effect": "unverifiable"}, or a reply
    // with "status" "refused" or "cancelled".
    QJsonObject hoverBoundWindow(const ControlSnapshot& snapshot, int x, int y, QRectF bounds,
                                 const ComputerControlEffectContext& effect);

    // A permille (0...1000) as a pixel of an image `size` pixels long.
    static int pixelOf(qint64 permille, int size);

private:
    QCoro::Task<QJsonObject> deliver(ControlSnapshot snapshot, QString action, QJsonObject arguments, int x, int y,
                                     QRectF bounds, ComputerControlEffectContext effect);

    ActionServices m_services;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
