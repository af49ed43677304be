#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QVariantList>

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/AnnotationTool.h"
#include "UI/Canvas/CanvasDrawingHitShape.h"
#include "UI/Canvas/CanvasDrawingPolicy.h"
#include "UI/Common/SparsePicture.h"

class QPainter;

namespace qm {

class CanvasStore;
class CanvasViewModel;

// The drawing layer over the cards: paints every canvas stroke and the stroke in
// progress under the camera, turns left-button drags into strokes with the current tool
// and colour, and places the text field of the text tool. With the pointer tool it takes
// no mouse at all; with another tool it takes the mouse everywhere except over the
// exclusions (CanvasDrawingHitShape). It holds no drawing of its own beyond the stroke
// in progress and the text being typed. Main thread only.
class CanvasAnnotationSurface : public QQuickPaintedItem, public SparsePicture {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY canvasChanged)
    // Rectangles (rect values) in the layer's own coordinates where the mouse reaches
    // what lies beneath; an entry that is no rectangle is left out.
    Q_PROPERTY(QVariantList exclusions READ exclusionList WRITE setExclusionList NOTIFY exclusionsChanged)
    // A tool other than the pointer is chosen: the layer takes the mouse.
    Q_PROPERTY(bool drawing READ drawing NOTIFY drawingChanged)
    Q_PROPERTY(bool hasPendingText READ hasPendingText NOTIFY pendingTextChanged)
    // Where the text field's top-left corner goes, in the layer's coordinates.
    Q_PROPERTY(QPointF pendingTextPoint READ pendingTextPoint NOTIFY pendingTextChanged)
    Q_PROPERTY(double cameraScale READ cameraScale NOTIFY pendingTextChanged)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY textColorChanged)
    Q_PROPERTY(QString textInput READ textInput WRITE setTextInput NOTIFY textInputChanged)

public:
    bool drawsWithin(const QRectF& area) const override;
    explicit CanvasAnnotationSurface(QQuickItem* parent = nullptr);

    CanvasViewModel* canvas() const;
    void setCanvas(CanvasViewModel* canvas);
    const QList<QRectF>& exclusions() const { return m_hitShape.exclusions; }
    void setExclusions(const QList<QRectF>& exclusions);
    QVariantList exclusionList() const;
    void setExclusionList(const QVariantList& exclusions);
    bool drawing() const;
    bool hasPendingText() const;
    QPointF pendingTextPoint() const;
    double cameraScale() const { return camera().scale; }
    QColor textColor() const;
    const QString& textInput() const { return m_textInput; }
    void setTextInput(const QString& text);
    // The stroke in progress, in canvas points.
    const QList<QPointF>& draftPoints() const { return m_draft; }

    // Return in the text field: saves the trimmed text as a text stroke in the current
    // colour (nothing when only blanks were typed) and closes the field.
    Q_INVOKABLE void commitText();
    // Escape in the text field: closes it, dropping the text.
    Q_INVOKABLE void cancelText();

    bool contains(const QPointF& point) const override;
    void paint(QPainter* painter) override;
    // The layer's two pictures. The strokes, in order, those inside `view` (view points);
    // redrawn when the strokes or the camera change. Over them, on a picture of its own
    // redrawn as the pointer moves, the draft as a stroke of `tool`'s kind in colour
    // `colorIndex`, when it has two points or more and the tool draws lines.
    static void paintStrokes(QPainter& painter, const QList<CanvasDrawingPolicy::PreparedStroke>& strokes,
                             const CanvasDrawingPolicy::Camera& camera, const QRectF& view);
    static void paintDraft(QPainter& painter, const QList<QPointF>& draft, AnnotationTool tool, int colorIndex,
                           const CanvasDrawingPolicy::Camera& camera);
    // Both, in one picture.
    static void paintLayer(QPainter& painter, const QList<AnnotationStroke>& strokes, const QList<QPointF>& draft,
                           AnnotationTool tool, int colorIndex, const CanvasDrawingPolicy::Camera& camera);

Q_SIGNALS:
    void canvasChanged();
    void exclusionsChanged();
    void drawingChanged();
    void pendingTextChanged();
    void textColorChanged();
    void textInputChanged();
    // The text tool placed the field (again): it takes the keys.
    void textFieldOpened();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    // Whether the strokes picture has anything on it in `view`, and the draft's.
    static bool anyStrokeInView(const QList<CanvasDrawingPolicy::PreparedStroke>& strokes,
                                const CanvasDrawingPolicy::Camera& camera, const QRectF& view);
    static bool draftDraws(const QList<QPointF>& draft, AnnotationTool tool);
    CanvasStore* store() const;
    CanvasDrawingPolicy::Camera camera() const;
    AnnotationTool tool() const;
    void followTool();
    void moveDraft(QPointF viewPoint);
    void setDraft(QList<QPointF> draft);
    void prepareStrokes();

    QPointer<CanvasViewModel> m_canvas;
    CanvasDrawingHitShape m_hitShape;
    // The canvas strokes, in order, ready to draw.
    QList<CanvasDrawingPolicy::PreparedStroke> m_prepared;
    QList<QPointF> m_draft;
    // Draws the draft over the strokes, so a moving pointer never redraws them all.
    QQuickPaintedItem* m_draftPicture = nullptr;
    // Where the drag began, in canvas points; none while no drag is under way.
    std::optional<QPointF> m_dragStart;
    QString m_textInput;
};

}  // namespace qm
