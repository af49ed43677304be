#pragma once

#include <optional>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

namespace qm {

struct DisplayInfo {
    QString name;
    QRect frame;  // global coordinates, top-left origin
    qreal scale = 1.0;
    bool primary = false;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The displays and the pointer. Main thread only.
class ScreenInfo {
public:
    virtual ~ScreenInfo();

    // Empty when there is no display.
    virtual QList<DisplayInfo> displays() = 0;
    virtual std::optional<QPoint> pointerPosition() = 0;
};

}  // namespace qm
