#include "Platform/Linux/QtScreenInfo.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace qm {
namespace {

// The offscreen and minimal platforms have a screen object with nothing on it.
bool hasRealDisplay() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

}  // namespace

QList<DisplayInfo> QtScreenInfo::displays() {
    QList<DisplayInfo> result;
    if (!hasRealDisplay()) return result;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens())
        result.append({screen->name(), screen->geometry(), screen->devicePixelRatio(), screen == primary});
    return result;
}

std::optional<QPoint> QtScreenInfo::pointerPosition() {
    if (!hasRealDisplay()) return std::nullopt;
    return QCursor::pos();
}

}  // namespace qm
