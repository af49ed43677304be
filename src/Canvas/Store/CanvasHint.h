#pragma once

#include <QString>
#include <QUuid>

namespace qm {

// The canvas's short-lived hint capsule; a newer hint replaces an older one.
struct CanvasHint {
    QUuid id;
    QString message;
    // The capsule offers to switch to the manual layout.
    bool offersManualLayout = false;
    bool operator==(const CanvasHint&) const = default;
};

}  // namespace qm
