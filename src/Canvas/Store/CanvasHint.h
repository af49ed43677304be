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
    // Two hints saying the same are the same hint, whatever their ids.
    bool operator==(const CanvasHint& other) const {
        return message == other.message && offersManualLayout == other.offersManualLayout;
    }
};

}  // namespace qm
