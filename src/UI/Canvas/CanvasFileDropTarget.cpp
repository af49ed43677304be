#include "UI/Canvas/CanvasFileDropTarget.h"

#include <QDateTime>
#include <QDropEvent>
#include <QMimeData>

#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/MemoryStore.h"
#include "UI/Canvas/CanvasDropLoader.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kReadFailureToastTime{6};

}  // namespace

CanvasFileDropTarget::CanvasFileDropTarget(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemAcceptsDrops, true); }

void CanvasFileDropTarget::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    Q_EMIT canvasChanged();
}

QString CanvasFileDropTarget::nodeID() const {
    return m_nodeID.isNull() ? QString() : m_nodeID.toString(QUuid::WithoutBraces);
}

void CanvasFileDropTarget::setNodeID(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id == m_nodeID) return;
    m_nodeID = id;
    Q_EMIT nodeIDChanged();
}

void CanvasFileDropTarget::setImageDirectory(const QString& directory) {
    if (m_imageDirectory == directory) return;
    m_imageDirectory = directory;
    Q_EMIT imageDirectoryChanged();
}

CanvasStore* CanvasFileDropTarget::store() const { return m_canvas ? &m_canvas->store() : nullptr; }

QString CanvasFileDropTarget::savedImageDirectory() const {
    return m_imageDirectory.isEmpty() ? MemoryStore::capturesDirectory() : m_imageDirectory;
}

bool CanvasFileDropTarget::accepts(const QMimeData* data) const {
    const CanvasStore* canvas = store();
    if (!canvas || !data || !CanvasDropLoader::offersFilesOrImages(*data)) return false;
    if (!isCardTarget()) return true;
    const std::optional<CanvasNode> card = canvas->node(m_nodeID);
    return card && card->isTerminal();
}

void CanvasFileDropTarget::hover(QPointF position) {
    CanvasStore* canvas = store();
    if (!canvas) return;
    if (isCardTarget())
        canvas->fileDrops().updateDropHover(std::optional<QUuid>(m_nodeID));
    else
        canvas->fileDrops().updateDropHover(std::optional<QPointF>(position));
}

void CanvasFileDropTarget::dragEnterEvent(QDragEnterEvent* event) {
    // The entering position is the drag's first over this item: no move comes for it.
    dragMoveEvent(event);
}

void CanvasFileDropTarget::dragMoveEvent(QDragMoveEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    hover(event->position());
}

void CanvasFileDropTarget::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    CanvasStore* canvas = store();
    if (!canvas) return;
    if (isCardTarget())
        canvas->fileDrops().updateDropHover(std::optional<QUuid>());
    else
        canvas->fileDrops().updateDropHover(std::optional<QPointF>());
}

void CanvasFileDropTarget::dropEvent(QDropEvent* event) {
    CanvasStore* canvas = store();
    const QMimeData* data = event->mimeData();
    if (!canvas || !accepts(data)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    ErrorCenter* errors = canvas->errorCenter();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    if (isCardTarget()) {
        canvas->fileDrops().updateDropHover(std::optional<QUuid>());
        const auto loaded = CanvasDropLoader::loadAll(*data, savedImageDirectory(), now);
        if (loaded) {
            canvas->handleTerminalFileDrop(*loaded, m_nodeID, errors);
        } else if (errors) {
            errors->post(
                Toast::make(ToastStyle::warning, QStringLiteral("Attachments couldn't be read"), loaded.error()),
                kReadFailureToastTime);
        }
        return;
    }
    // Every item of one drop lands at the same point; the store decides for each.
    const QPointF point = event->position();
    for (const auto& item : CanvasDropLoader::loadEach(*data, savedImageDirectory(), now)) {
        if (item) {
            canvas->fileDrops().handleFileDrop(*item, point, errors);
        } else if (errors) {
            errors->post(
                Toast::make(ToastStyle::warning, QStringLiteral("Dropped item couldn't be read"), item.error()),
                kReadFailureToastTime);
        }
    }
}

}  // namespace qm
