#include "ControlDaemon/ToolTokens.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include "ControlDaemon/ToolResults.h"
#include "ControlDaemon/ToolTargets.h"
#include "Platform/ImageCodec.h"
#include "Platform/ScreenCapture.h"
#include "Platform/ScreenInfo.h"

namespace qm::ControlDaemon::ToolTokens {
namespace {

// Past this many tokens, those of all but the last few reads are forgotten.
constexpr size_t kTokensKept = 20000;
constexpr quint64 kReadsKept = 16;

QJsonObject staleToken() {
    return ToolResults::refused("stale_element_token",
                                QStringLiteral("That element token is not from a current read of the window; read "
                                               "the window again."));
}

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

QString issue(ToolContext& context, const AccessibilityElement& element, qint64 pid, quint64 window, quint64 snapshot) {
    const QString token = QStringLiteral("ax-%1").arg(element.id);
    context.tokens[token] = {element.id, pid, window, snapshot};
    return token;
}

void forgetOld(ToolContext& context) {
    if (context.tokens.size() <= kTokensKept) return;
    std::erase_if(context.tokens,
                  [&](const auto& entry) { return entry.second.snapshot + kReadsKept < context.snapshots; });
}

std::expected<std::optional<Resolved>, QJsonObject> resolve(ToolContext& context, const QJsonObject& args) {
    if (!args.contains("element_token")) return std::optional<Resolved>{};
    const auto found = context.tokens.find(args.value("element_token").toString());
    if (found == context.tokens.end()) return std::unexpected(staleToken());
    const IssuedToken token = found->second;
    if (const auto pid = ToolResults::integer(args, "pid"); pid && *pid != token.pid)
        return std::unexpected(ToolResults::refused(
            "stale_element_token", QStringLiteral("That element token belongs to another app's window.")));
    if (!context.desktop.accessibility) return std::unexpected(ToolResults::desktopFailure(DesktopError::notSupported));
    auto element = context.desktop.accessibility->element(token.element);
    if (!element) {
        if (element.error() == DesktopError::noSuchElement) {
            context.tokens.erase(found);
            return std::unexpected(staleToken());
        }
        return std::unexpected(ToolResults::desktopFailure(element.error()));
    }
    return std::optional<Resolved>(Resolved{token, std::move(*element)});
}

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

}  // namespace qm::ControlDaemon::ToolTokens
