#include "UI/Canvas/CanvasAnnotationSurface.h"

#include <QMouseEvent>
#include <QPainter>

#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

CanvasAnnotationSurface::CanvasAnnotationSurface(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
}

void CanvasAnnotationSurface::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    if (CanvasStore* old = store()) {
        disconnect(old, nullptr, this, nullptr);
        disconnect(&old->camera(), nullptr, this, nullptr);
    }
    m_canvas = canvas;
    if (CanvasStore* canvasStore = store()) {
        const auto repaint = [this] { update(); };
        connect(canvasStore, &CanvasStore::canvasStrokesChanged, this, repaint);
        connect(canvasStore, &CanvasStore::canvasToolChanged, this, &CanvasAnnotationSurface::followTool);
        connect(canvasStore, &CanvasStore::canvasColorIndexChanged, this, [this] {
            Q_EMIT textColorChanged();
            update();
        });
        connect(canvasStore, &CanvasStore::pendingTextPositionChanged, this, [this] {
            // However the field closed (Escape, a tool, a clear), what was typed goes with it.
            if (!hasPendingText()) setTextInput(QString());
            Q_EMIT pendingTextChanged();
        });
        for (const auto signal : {&CanvasCamera::offsetChanged, &CanvasCamera::scaleChanged}) {
            connect(&canvasStore->camera(), signal, this, [this] {
                Q_EMIT pendingTextChanged();
                update();
            });
        }
    }
    followTool();
    Q_EMIT canvasChanged();
    Q_EMIT pendingTextChanged();
    Q_EMIT textColorChanged();
    update();
}

void CanvasAnnotationSurface::setExclusions(const QList<QRectF>& exclusions) {
    if (m_hitShape.exclusions == exclusions) return;
    m_hitShape.exclusions = exclusions;
    Q_EMIT exclusionsChanged();
}

QVariantList CanvasAnnotationSurface::exclusionList() const {
    QVariantList list;
    for (const QRectF& rect : m_hitShape.exclusions) list.append(rect);
    return list;
}

void CanvasAnnotationSurface::setExclusionList(const QVariantList& exclusions) {
    QList<QRectF> rects;
    for (const QVariant& value : exclusions) {
        if (value.canConvert<QRectF>()) rects.append(value.toRectF());
    }
    setExclusions(rects);
}

CanvasStore* CanvasAnnotationSurface::store() const { return m_canvas ? &m_canvas->store() : nullptr; }

CanvasDrawingPolicy::Camera CanvasAnnotationSurface::camera() const {
    const CanvasStore* canvasStore = store();
    if (!canvasStore) return {};
    return {canvasStore->camera().scale(), canvasStore->camera().offset()};
}

AnnotationTool CanvasAnnotationSurface::tool() const {
    const CanvasStore* canvasStore = store();
    return canvasStore ? canvasStore->canvasTool() : AnnotationTool::move;
}

bool CanvasAnnotationSurface::drawing() const { return tool() != AnnotationTool::move; }

bool CanvasAnnotationSurface::hasPendingText() const {
    const CanvasStore* canvasStore = store();
    return canvasStore && canvasStore->pendingTextPosition();
}

QPointF CanvasAnnotationSurface::pendingTextPoint() const {
    const CanvasStore* canvasStore = store();
    if (!canvasStore || !canvasStore->pendingTextPosition()) return {};
    return CanvasDrawingPolicy::toView(*canvasStore->pendingTextPosition(), camera());
}

QColor CanvasAnnotationSurface::textColor() const {
    const CanvasStore* canvasStore = store();
    return AnnotationStroke::paletteColor(canvasStore ? canvasStore->canvasColorIndex() : 0);
}

void CanvasAnnotationSurface::setTextInput(const QString& text) {
    if (m_textInput == text) return;
    m_textInput = text;
    Q_EMIT textInputChanged();
}

void CanvasAnnotationSurface::commitText() {
    CanvasStore* canvasStore = store();
    if (!canvasStore || !canvasStore->pendingTextPosition()) return;
    if (const auto text = CanvasDrawingPolicy::committedText(m_textInput)) {
        canvasStore->addCanvasStroke(AnnotationStroke{QUuid::createUuid(),
                                                      AnnotationStroke::Kind::text,
                                                      {*canvasStore->pendingTextPosition()},
                                                      canvasStore->canvasColorIndex(),
                                                      *text,
                                                      std::nullopt});
    }
    canvasStore->setPendingTextPosition(std::nullopt);
    setTextInput(QString());
}

void CanvasAnnotationSurface::cancelText() {
    if (CanvasStore* canvasStore = store()) canvasStore->setPendingTextPosition(std::nullopt);
    setTextInput(QString());
}

void CanvasAnnotationSurface::followTool() {
    // With the pointer the layer is transparent to the mouse: the cards get every press.
    setAcceptedMouseButtons(drawing() ? Qt::LeftButton : Qt::NoButton);
    if (!drawing()) {
        m_dragStart.reset();
        setDraft({});
    }
    Q_EMIT drawingChanged();
    update();
}

bool CanvasAnnotationSurface::contains(const QPointF& point) const {
    return drawing() && m_hitShape.contains(point, boundingRect());
}

void CanvasAnnotationSurface::mousePressEvent(QMouseEvent* event) {
    if (!drawing() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragStart = CanvasDrawingPolicy::toCanvas(event->position(), camera());
    setDraft({});
    moveDraft(event->position());
    event->accept();
}

void CanvasAnnotationSurface::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragStart) return;
    moveDraft(event->position());
}

void CanvasAnnotationSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragStart || event->button() != Qt::LeftButton) return;
    CanvasStore* canvasStore = store();
    const QPointF end = CanvasDrawingPolicy::toCanvas(event->position(), camera());
    if (canvasStore && tool() == AnnotationTool::text) {
        // Wherever the drag ends, the field opens there, empty.
        setTextInput(QString());
        canvasStore->setPendingTextPosition(end);
        Q_EMIT textFieldOpened();
    } else if (canvasStore) {
        if (m_draft.isEmpty() || m_draft.last() != end) moveDraft(event->position());
        if (auto stroke = CanvasDrawingPolicy::strokeOnRelease(tool(), m_draft, canvasStore->canvasColorIndex()))
            canvasStore->addCanvasStroke(std::move(*stroke));
    }
    m_dragStart.reset();
    setDraft({});
}

void CanvasAnnotationSurface::mouseUngrabEvent() {
    m_dragStart.reset();
    setDraft({});
}

void CanvasAnnotationSurface::moveDraft(QPointF viewPoint) {
    setDraft(CanvasDrawingPolicy::draftAfterMove(tool(), m_draft, *m_dragStart,
                                                 CanvasDrawingPolicy::toCanvas(viewPoint, camera())));
}

void CanvasAnnotationSurface::setDraft(QList<QPointF> draft) {
    if (m_draft == draft) return;
    m_draft = std::move(draft);
    update();
}

void CanvasAnnotationSurface::paint(QPainter* painter) {
    const CanvasStore* canvasStore = store();
    if (!canvasStore) return;
    paintLayer(*painter, canvasStore->canvasStrokes(), m_draft, tool(), canvasStore->canvasColorIndex(), camera());
}

void CanvasAnnotationSurface::paintLayer(QPainter& painter, const QList<AnnotationStroke>& strokes,
                                         const QList<QPointF>& draft, AnnotationTool tool, int colorIndex,
                                         const CanvasDrawingPolicy::Camera& camera) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const AnnotationStroke& stroke : strokes) CanvasDrawingPolicy::paint(painter, stroke, camera);
    const auto kind = CanvasDrawingPolicy::toolRow(tool).kind;
    if (draft.size() < 2 || !kind || *kind == AnnotationStroke::Kind::text) return;
    CanvasDrawingPolicy::paint(painter, AnnotationStroke{QUuid(), *kind, draft, colorIndex, std::nullopt, std::nullopt},
                               camera);
}

}  // namespace qm
