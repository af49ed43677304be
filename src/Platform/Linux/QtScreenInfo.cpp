#include "Platform/Linux/QtScreenInfo.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "Platform/Linux/QtDisplayAvailability.h"

namespace qm {

QList<DisplayInfo> QtScreenInfo::displays() {
    QList<DisplayInfo> result;
    if (!hasRealQtDisplay()) return result;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens())
        result.append({screen->name(), screen->geometry(), screen->devicePixelRatio(), screen == primary});
    return result;
}

std::optional<QPoint> QtScreenInfo::pointerPosition() {
    if (!hasRealQtDisplay()) return std::nullopt;
    return QCursor::pos();
}

}  // namespace qm
