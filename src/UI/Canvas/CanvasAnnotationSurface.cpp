#include "UI/Canvas/CanvasAnnotationSurface.h"

#include <algorithm>
#include <functional>

#include <QMouseEvent>
#include <QPainter>
#include <QSGNode>

#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {
namespace {

// A picture is the size of the window, kept twice on OpenGL (the image and its texture):
// with nothing on it, none is kept. Qt's own path for an item of no size does the same.
QSGNode* noPicture(QSGNode* old) {
    delete old;
    return nullptr;
}

// The surface's second picture: the draft alone, over the strokes. Takes no mouse.
class DraftPicture final : public QQuickPaintedItem, public SparsePicture {
public:
    using Painter = std::function<void(QPainter&)>;
    using Shows = std::function<bool()>;
    DraftPicture(QQuickItem* parent, Painter painter, Shows shows)
        : QQuickPaintedItem(parent), m_painter(std::move(painter)), m_shows(std::move(shows)) {
        setAntialiasing(true);
        setAcceptedMouseButtons(Qt::NoButton);
    }
    void paint(QPainter* painter) override { m_painter(*painter); }
    bool drawsWithin(const QRectF&) const override { return m_shows(); }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override {
        return m_shows() ? QQuickPaintedItem::updatePaintNode(old, data) : noPicture(old);
    }

private:
    Painter m_painter;
    Shows m_shows;
};

}  // namespace

CanvasAnnotationSurface::CanvasAnnotationSurface(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
    auto* draft = new DraftPicture(
        this,
        [this](QPainter& painter) {
            if (const CanvasStore* canvasStore = store())
                paintDraft(painter, m_draft, tool(), canvasStore->canvasColorIndex(), camera());
        },
        [this] { return store() && draftDraws(m_draft, tool()); });
    // Over the strokes, under the text field and whatever else the view places in the layer.
    m_draftPicture = draft;
    const auto fit = [this] { m_draftPicture->setSize(size()); };
    connect(this, &QQuickItem::widthChanged, this, fit);
    connect(this, &QQuickItem::heightChanged, this, fit);
}

CanvasViewModel* CanvasAnnotationSurface::canvas() const { return m_canvas.data(); }

void CanvasAnnotationSurface::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    if (CanvasStore* old = store()) {
        disconnect(old, nullptr, this, nullptr);
        disconnect(&old->camera(), nullptr, this, nullptr);
    }
    m_canvas = canvas;
    if (CanvasStore* canvasStore = store()) {
        connect(canvasStore, &CanvasStore::canvasStrokesChanged, this, &CanvasAnnotationSurface::prepareStrokes);
        connect(canvasStore, &CanvasStore::canvasToolChanged, this, &CanvasAnnotationSurface::followTool);
        connect(canvasStore, &CanvasStore::canvasColorIndexChanged, this, [this] {
            Q_EMIT textColorChanged();
            m_draftPicture->update();
        });
        connect(canvasStore, &CanvasStore::pendingTextPositionChanged, this, [this] {
            // However the field closed (Escape, a tool, a clear), what was typed goes with it.
            if (!hasPendingText()) setTextInput(QString());
            Q_EMIT pendingTextChanged();
        });
        // Expanded image cards keep their tool bars: the layer leaves those to the cards.
        const auto followToolbars = [this, canvasStore] { setExclusions(canvasStore->imageToolbarFrames().values()); };
        connect(canvasStore, &CanvasStore::imageToolbarFramesChanged, this, followToolbars);
        followToolbars();
        for (const auto signal : {&CanvasCamera::offsetChanged, &CanvasCamera::scaleChanged}) {
            connect(&canvasStore->camera(), signal, this, [this] {
                Q_EMIT pendingTextChanged();
                update();
                m_draftPicture->update();
            });
        }
    }
    followTool();
    prepareStrokes();
    Q_EMIT canvasChanged();
    Q_EMIT pendingTextChanged();
    Q_EMIT textColorChanged();
}

void CanvasAnnotationSurface::prepareStrokes() {
    const CanvasStore* canvasStore = store();
    const QList<AnnotationStroke> strokes = canvasStore ? canvasStore->canvasStrokes() : QList<AnnotationStroke>();
    // Strokes are added and undone at the end: those still in their places are kept.
    QList<CanvasDrawingPolicy::PreparedStroke> prepared;
    prepared.reserve(strokes.size());
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        if (i < m_prepared.size() && m_prepared[i].stroke == strokes[i]) {
            prepared.append(m_prepared[i]);
        } else {
            prepared.append(CanvasDrawingPolicy::prepare(strokes[i]));
        }
    }
    m_prepared = std::move(prepared);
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
    m_draftPicture->update();
}

void CanvasAnnotationSurface::paint(QPainter* painter) { paintStrokes(*painter, m_prepared, camera(), boundingRect()); }

QSGNode* CanvasAnnotationSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) {
    return anyStrokeInView(m_prepared, camera(), boundingRect()) ? QQuickPaintedItem::updatePaintNode(old, data)
                                                                 : noPicture(old);
}

bool CanvasAnnotationSurface::drawsWithin(const QRectF& area) const {
    // A stroke's bounds hold its points: its pen and smoothing reach a little beyond.
    constexpr double penReach = 32;
    const double reach = penReach * std::max(1.0, camera().scale);
    return store() && anyStrokeInView(m_prepared, camera(), area.adjusted(-reach, -reach, reach, reach));
}

bool CanvasAnnotationSurface::anyStrokeInView(const QList<CanvasDrawingPolicy::PreparedStroke>& strokes,
                                              const CanvasDrawingPolicy::Camera& camera, const QRectF& view) {
    const QRectF shown = CanvasDrawingPolicy::canvasToView(camera).inverted().mapRect(view);
    return std::ranges::any_of(strokes, [&](const auto& stroke) { return stroke.bounds.intersects(shown); });
}

bool CanvasAnnotationSurface::draftDraws(const QList<QPointF>& draft, AnnotationTool tool) {
    const auto kind = CanvasDrawingPolicy::toolRow(tool).kind;
    return draft.size() >= 2 && kind && *kind != AnnotationStroke::Kind::text;
}

void CanvasAnnotationSurface::paintStrokes(QPainter& painter, const QList<CanvasDrawingPolicy::PreparedStroke>& strokes,
                                           const CanvasDrawingPolicy::Camera& camera, const QRectF& view) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QTransform toView = CanvasDrawingPolicy::canvasToView(camera);
    // What lies outside the view is left out in canvas units: one map of the view for all.
    const QRectF shown = toView.inverted().mapRect(view);
    painter.setTransform(toView, true);
    painter.setPen(Qt::NoPen);
    for (const CanvasDrawingPolicy::PreparedStroke& stroke : strokes) {
        if (stroke.bounds.intersects(shown)) CanvasDrawingPolicy::paintInCanvasUnits(painter, stroke);
    }
    painter.restore();
}

void CanvasAnnotationSurface::paintDraft(QPainter& painter, const QList<QPointF>& draft, AnnotationTool tool,
                                         int colorIndex, const CanvasDrawingPolicy::Camera& camera) {
    if (!draftDraws(draft, tool)) return;
    const auto kind = CanvasDrawingPolicy::toolRow(tool).kind;
    painter.setRenderHint(QPainter::Antialiasing);
    CanvasDrawingPolicy::paint(
        painter,
        CanvasDrawingPolicy::prepare(AnnotationStroke{QUuid(), *kind, draft, colorIndex, std::nullopt, std::nullopt}),
        camera);
}

void CanvasAnnotationSurface::paintLayer(QPainter& painter, const QList<AnnotationStroke>& strokes,
                                         const QList<QPointF>& draft, AnnotationTool tool, int colorIndex,
                                         const CanvasDrawingPolicy::Camera& camera) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const AnnotationStroke& stroke : strokes)
        CanvasDrawingPolicy::paint(painter, CanvasDrawingPolicy::prepare(stroke), camera);
    paintDraft(painter, draft, tool, colorIndex, camera);
}

}  // namespace qm
