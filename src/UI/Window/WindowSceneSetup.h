#pragma once

#include <algorithm>
#include <cmath>

#include <QByteArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtMath>

namespace qm::WindowSceneSetup {

// Before a window that shows the canvas first draws (the application's, and the benchmarks'
// that stand for it).
inline void prepare(QQuickWindow& window) {
    // Everything draws within a clip, as a card's parts and the cached pictures' scenes do:
    // on OpenGL each material is a pipeline for each clip state, so one state for all
    // spares a second set of them.
    window.contentItem()->setClip(true);
    // Qt sizes the scene's texture atlas to hold a window's worth of pictures. What it holds
    // here is the terminals' rows (a clear row takes one pixel), which half of that holds;
    // each further row takes a texture of its own. Qt reads it as the scene graph starts; a
    // value the user set is kept.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        const auto height = quint32(std::max(1.0, std::ceil(window.height() * window.effectiveDevicePixelRatio())));
        qputenv("QSG_ATLAS_HEIGHT", QByteArray::number(std::max(512U, qNextPowerOfTwo(height - 1) / 2)));
    }
}

}  // namespace qm::WindowSceneSetup
