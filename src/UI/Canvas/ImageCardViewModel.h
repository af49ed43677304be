#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantList>

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/AnnotationTool.h"

namespace qm {

class CanvasStore;
class CanvasViewModel;
class ImageNodeModel;

// What an image card's thumbnail and annotation editor show of its image model, and
// their actions: tools, colours, the stroke being drawn, undo, save, attach to an
// agent and the files its drags hand out. Points of the image area arrive in the
// area's own points; strokes are kept in image points. Main thread only.
class ImageCardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY bindingChanged)
    Q_PROPERTY(QString nodeID READ nodeID WRITE setNodeID NOTIFY bindingChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY bindingChanged)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY bindingChanged)
    // The image's size in points.
    Q_PROPERTY(double imageWidth READ imageWidth NOTIFY bindingChanged)
    Q_PROPERTY(double imageHeight READ imageHeight NOTIFY bindingChanged)
    // "move", "rectangle", "arrow" or "freehand".
    Q_PROPERTY(QString activeTool READ activeTool NOTIFY activeToolChanged)
    Q_PROPERTY(bool drawing READ drawing NOTIFY activeToolChanged)
    Q_PROPERTY(int activeColorIndex READ activeColorIndex NOTIFY activeColorIndexChanged)
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY strokesChanged)
    // This card answers Ctrl+S.
    Q_PROPERTY(bool isAnnotationTarget READ isAnnotationTarget NOTIFY annotationTargetChanged)
    // One entry per tool the editor offers, in order: "tool", "symbol", "help", "accessibleName".
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    // The palette's colours in index order.
    Q_PROPERTY(QVariantList swatches READ swatches CONSTANT)

public:
    explicit ImageCardViewModel(QObject* parent = nullptr);
    ~ImageCardViewModel() override;

    CanvasViewModel* canvas() const;
    void setCanvas(CanvasViewModel* canvas);
    QString nodeID() const;
    void setNodeID(const QString& text);

    std::shared_ptr<ImageNodeModel> model() const { return m_model; }
    bool hasImage() const { return m_model != nullptr; }
    QUrl imageSource() const;
    double imageWidth() const;
    double imageHeight() const;
    QString activeTool() const;
    bool drawing() const;
    int activeColorIndex() const;
    int strokeCount() const;
    bool isAnnotationTarget() const;
    QVariantList tools() const;
    QVariantList swatches() const;
    // The stroke being drawn, image points; empty between drags.
    const QList<QPointF>& draftPoints() const { return m_draftPoints; }
    // The draft as the stroke it would commit, for drawing; none under two points or in move.
    std::optional<AnnotationStroke> draftStroke() const;

    // The picture aspect-fitted and centred in an area of that size; the whole area
    // when either size is not positive.
    static QRectF displayRect(QSizeF area, QSizeF image);
    Q_INVOKABLE QRectF displayRectIn(double width, double height) const;

    // The drawing gesture, in the image area's points: its start and where it is now.
    Q_INVOKABLE void strokeMoved(double startX, double startY, double x, double y, double areaWidth, double areaHeight);
    Q_INVOKABLE void strokeEnded();
    Q_INVOKABLE void chooseTool(const QString& tool);
    Q_INVOKABLE void chooseColor(int index);
    Q_INVOKABLE void undo();
    // Asks where to save the annotated image, then writes it there.
    Q_INVOKABLE void save(QQuickItem* host);
    // The terminal sessions to attach to: "sessionID", "label" ("<title> (<agent>)").
    Q_INVOKABLE QVariantList attachTargets() const;
    Q_INVOKABLE void attachTo(const QString& sessionID);
    // A click on the thumbnail: opens the card for annotation.
    Q_INVOKABLE void open();
    // What a drag of the thumbnail hands out.
    Q_INVOKABLE QUrl thumbnailDragFile();
    // What a drag of the editor's image hands out: the picture itself when neither it
    // nor the canvas has strokes, else the copy with the canvas strokes over it.
    Q_INVOKABLE QUrl editorDragFile();
    // The editor's toolbar and image area: their frames in the canvas screen's points
    // are reported to the store as they move and until this model goes.
    Q_INVOKABLE void trackFrames(QQuickItem* toolbar, QQuickItem* imageArea);

    // The proposed name and starting folder of the save question.
    static QString proposedSaveName(const QString& imagePath);
    static QString saveStartingFolder(const QString& imagePath, const QString& capturesDirectory,
                                      const QString& downloads);

Q_SIGNALS:
    void bindingChanged();
    void activeToolChanged();
    void activeColorIndexChanged();
    void strokesChanged();
    void draftChanged();
    void annotationTargetChanged();

private:
    CanvasStore* store() const;
    void rebind();
    void reportFrames();
    void commitEdit();
    void takeAnnotationTarget();

    QPointer<CanvasViewModel> m_canvas;
    QUuid m_nodeID;
    std::shared_ptr<ImageNodeModel> m_model;
    QList<QPointF> m_draftPoints;
    QList<QMetaObject::Connection> m_connections;
    QList<QMetaObject::Connection> m_frameConnections;
    QPointer<QQuickItem> m_toolbar;
    QPointer<QQuickItem> m_imageArea;
    bool m_reportsFrames = false;
};

}  // namespace qm
