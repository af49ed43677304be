#include "ControlDaemon/ToolCaptures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include "ControlDaemon/ToolTargets.h"
#include "Platform/ImageCodec.h"
#include "Platform/ScreenCapture.h"
#include "Platform/ScreenInfo.h"

namespace qm::ControlDaemon::ToolCaptures {
namespace {

// Paints over what shows of protected apps' windows: each window's frame less the windows in front of it.
void redactProtected(ToolContext& context, QImage& image, QPoint origin) {
    if (!context.desktop.windows) return;
    const auto windows = context.desktop.windows->windows();
    if (!windows) return;
    QPainter painter(&image);
    painter.translate(-origin);
    QRegion inFront;
    std::map<qint64, bool> protectedPids;
    for (const DesktopWindow& window : *windows) {
        if (!window.onScreen) continue;
        auto known = protectedPids.find(window.ownerPid);
        if (known == protectedPids.end())
            known =
                protectedPids.emplace(window.ownerPid, ToolTargets::isProtectedProcess(context, window.ownerPid)).first;
        if (known->second) {
            for (const QRect& shown : QRegion(window.frame).subtracted(inFront)) painter.fillRect(shown, Qt::black);
        }
        inFront += window.frame;
    }
}

}  // namespace

std::optional<QImage> capture(ToolContext& context, std::optional<QRect> area) {
    if (!context.desktop.capture) return std::nullopt;
    const auto saved = QCoro::waitFor(context.desktop.capture->captureMainDisplay());
    if (!saved) return std::nullopt;
    QImage image(*saved);
    QFile::remove(*saved);
    if (image.isNull()) return std::nullopt;
    // The capture covers the primary display from its origin.
    QPoint origin;
    if (context.desktop.screens) {
        for (const DisplayInfo& display : context.desktop.screens->displays())
            if (display.primary) origin = display.frame.topLeft();
    }
    redactProtected(context, image, origin);
    if (!area) return image;
    const QRect within = area->translated(-origin).intersected(image.rect());
    if (within.isEmpty()) return std::nullopt;
    return image.copy(within);
}

QSize imageSize(ToolContext& context, const QRect& frame) {
    int scale = 1;
    if (context.desktop.screens) {
        for (const DisplayInfo& display : context.desktop.screens->displays())
            if (display.frame.contains(frame.center())) scale = display.scale >= 1.5 ? 2 : 1;
    }
    QSize pixels = frame.size() * scale;
    const int longest = std::max(pixels.width(), pixels.height());
    if (longest > maxImageDimension) pixels = pixels.scaled(maxImageDimension, maxImageDimension, Qt::KeepAspectRatio);
    return pixels.expandedTo(QSize(1, 1));
}

QImage windowImage(ToolContext& context, const QImage& captured, const QRect& frame) {
    const QSize size = imageSize(context, frame);
    if (captured.size() == size) return captured;
    return captured.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPoint globalPoint(ToolContext& context, const QRect& frame, QPoint imagePoint) {
    const QSize size = imageSize(context, frame);
    return frame.topLeft() + QPoint(int(qint64(imagePoint.x()) * frame.width() / size.width()),
                                    int(qint64(imagePoint.y()) * frame.height() / size.height()));
}

bool writePng(ToolContext& context, const QImage& image, const QString& path) {
    if (!context.desktop.images || path.isEmpty()) return false;
    const auto bytes = context.desktop.images->encodePng(image);
    if (!bytes) return false;
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    const char* data = bytes->constData();
    qsizetype left = bytes->size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written <= 0) break;
        data += written;
        left -= written;
    }
    return ::close(descriptor) == 0 && left == 0;
}

}  // namespace qm::ControlDaemon::ToolCaptures
