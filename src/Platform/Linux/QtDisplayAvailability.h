#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLatin1String>

namespace qm {

// Whether Qt draws on a real display: the offscreen and minimal platforms have a
// screen object with nothing on it. Main thread.
inline bool hasRealQtDisplay() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

}  // namespace qm
