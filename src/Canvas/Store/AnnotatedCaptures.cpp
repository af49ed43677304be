#include "Canvas/Store/AnnotatedCaptures.h"

#include <cerrno>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasPersistence.h"
#include "Canvas/Store/CanvasStoredLayout.h"

namespace qm::AnnotatedCaptures {

namespace {

// Every image path the canvas files name; none when one of them could not be read.
std::optional<QSet<QString>> referencedImages(const QStringList& canvasFiles) {
    QSet<QString> paths;
    for (const QString& canvasFile : canvasFiles) {
        // The store's own read: a link, a device, a FIFO or an oversized file fails at
        // once instead of blocking the pool or filling memory.
        const auto data = CanvasPersistence::readCanvasBytes(canvasFile);
        if (!data && data.error().code == ENOENT) continue;
        if (!data) return std::nullopt;
        const auto layout = CanvasFileCodec::decode(*data);
        if (!layout) return std::nullopt;
        for (const CanvasStoredNode& node : layout->nodes) {
            if (node.imagePath) paths.insert(QFileInfo(*node.imagePath).absoluteFilePath());
        }
    }
    return paths;
}

}  // namespace

int pruneStale(const QString& capturesDirectory, const QStringList& canvasFiles, const QDateTime& now) {
    const std::optional<QSet<QString>> referenced = referencedImages(canvasFiles);
    if (!referenced) return 0;
    const QDateTime cutoff = now.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(keptFor).count());
    int removed = 0;
    const QFileInfoList entries =
        QDir(capturesDirectory)
            .entryInfoList({QStringLiteral("annotated-*.png")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || entry.isSymLink()) continue;
        if (entry.lastModified() >= cutoff) continue;
        if (referenced->contains(entry.absoluteFilePath())) continue;
        if (QFile::remove(entry.absoluteFilePath())) ++removed;
    }
    return removed;
}

}  // namespace qm::AnnotatedCaptures
