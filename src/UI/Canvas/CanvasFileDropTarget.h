#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUuid>

class QMimeData;

namespace qm {

class CanvasStore;
class CanvasViewModel;

// Where files and images dragged in from other programs are dropped. Without a
// `nodeID` it is the canvas background: each item is read on its own and handed to the
// canvas store at the drop point, a failed one with its own notice. With one it covers
// that card, takes drops only while the card is an agent card, and attaches all items
// to its agent or none. Drag positions are in the item's coordinates, which for the
// background are the view's. Main thread only.
class CanvasFileDropTarget : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY canvasChanged)
    Q_PROPERTY(QString nodeID READ nodeID WRITE setNodeID NOTIFY nodeIDChanged)
    // Where dropped image data is saved; empty means the captures folder.
    Q_PROPERTY(QString imageDirectory READ imageDirectory WRITE setImageDirectory NOTIFY imageDirectoryChanged)

public:
    explicit CanvasFileDropTarget(QQuickItem* parent = nullptr);

    CanvasViewModel* canvas() const { return m_canvas; }
    void setCanvas(CanvasViewModel* canvas);
    QString nodeID() const;
    void setNodeID(const QString& text);
    QString imageDirectory() const { return m_imageDirectory; }
    void setImageDirectory(const QString& directory);

Q_SIGNALS:
    void canvasChanged();
    void nodeIDChanged();
    void imageDirectoryChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CanvasStore* store() const;
    bool isCardTarget() const { return !m_nodeID.isNull(); }
    bool accepts(const QMimeData* data) const;
    // The hover the drag at `position` shows.
    void hover(QPointF position);
    QString savedImageDirectory() const;

    QPointer<CanvasViewModel> m_canvas;
    QUuid m_nodeID;
    QString m_imageDirectory;
};

}  // namespace qm
