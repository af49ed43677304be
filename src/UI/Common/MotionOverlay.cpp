#include "UI/Common/MotionOverlay.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QColor>
#include <QJSValue>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "UI/Common/MotionLift.h"
#include "UI/Common/SparsePicture.h"

namespace qm {

namespace {

const char* const kWindowProperty = "qmMotionOverlay";

// How far a mapped unit may stray from a move and a scale: the items' matrices are single
// precision.
constexpr double kTolerance = 1e-4;

// Whether `item` is painted after `sibling` within their parent.
bool paintedAfter(const QQuickItem* item, const QQuickItem* sibling, const QList<QQuickItem*>& children) {
    if (item->z() != sibling->z()) return item->z() > sibling->z();
    return children.indexOf(item) > children.indexOf(sibling);
}

// Where a Rectangle with a clear fill draws: only its border's band, and near its rounded
// corners; a card's outline so lies over the whole card and draws nothing inside it.
bool outlineMeets(const QQuickItem* item, const QRectF& own, const QRectF& area) {
    if (item->width() <= 0) return false;
    const double scale = own.width() / item->width();
    const auto* pen = item->property("border").value<QObject*>();
    const double border =
        pen && pen->property("color").value<QColor>().alpha() > 0 ? pen->property("width").toReal() : 0;
    if (border <= 0) return false;
    // A pixel more for the edge's smoothing.
    const double band = (border + 1) * scale;
    const double corner = (item->property("radius").toReal() + border + 1) * scale;
    const QRectF inside = own.adjusted(band, band, -band, -band);
    if (!inside.contains(area)) return true;
    const QRectF across = own.adjusted(corner, 0, -corner, 0);
    const QRectF down = own.adjusted(0, corner, 0, -corner);
    return !across.contains(area) && !down.contains(area);
}

// Whether `item` draws within `own` (its bounds here) where `area` lies.
bool drawsOver(const QQuickItem* item, const QQuickItem* overlay, const QRectF& own, const QRectF& area) {
    if (!(item->flags() & QQuickItem::ItemHasContents) || !own.intersects(area)) return false;
    if (const auto* sparse = dynamic_cast<const SparsePicture*>(item))
        return sparse->drawsWithin(item->mapRectFromItem(overlay, area));
    if (item->inherits("QQuickRectangle")) {
        const QVariant gradient = item->property("gradient");
        const bool graded = gradient.canConvert<QJSValue>() && gradient.value<QJSValue>().isObject();
        if (!graded && item->property("color").value<QColor>().alpha() == 0) return outlineMeets(item, own, area);
    }
    return true;
}

// Where `item` and what it holds draw, in `target`'s units, within `bounds`: a list's
// rows stand inside its edges, so what is drawn over those edges (a card's outline) does not
// cover it. Subtrees wholly outside `bounds` (rows scrolled out of a list's clip) are passed over.
QRectF drawnWithin(QQuickItem* item, QQuickItem* target, QRectF bounds) {
    if (!item->isVisible() || item->opacity() <= 0) return {};
    const QRectF own = item->mapRectToItem(target, item->boundingRect());
    if (item->clip()) bounds &= own;
    const QRectF reach = item->mapRectToItem(target, item->boundingRect() | item->childrenRect());
    if (bounds.isEmpty() || !reach.intersects(bounds)) return {};
    QRectF drawn = item->flags() & QQuickItem::ItemHasContents ? own & bounds : QRectF();
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) drawn |= drawnWithin(child, target, bounds);
    return drawn;
}

// Whether an assistive technology listens: the platform tells its observers when one comes
// or goes, which is read here rather than asked of it each frame.
bool assistiveTechnologyListens() {
    struct Observer final : QAccessible::ActivationObserver {
        bool active = QAccessible::isActive();
        void accessibilityActiveChanged(bool now) override { active = now; }
    };
    static Observer* const observer = [] {
        auto* made = new Observer;
        QAccessible::installActivationObserver(made);
        return made;
    }();
    return observer->active;
}

}  // namespace

MotionOverlay::MotionOverlay(QQuickItem* parent) : QQuickItem(parent) {}

MotionOverlay::~MotionOverlay() {
    for (Lifted& entry : m_lifts)
        if (entry.lift) entry.lift->putBack();
    if (m_window && MotionOverlay::of(m_window) == this) m_window->setProperty(kWindowProperty, QVariant());
}

void MotionOverlay::setStill(QQuickItem* still) {
    if (still == m_still) return;
    m_still = still;
    follow();
    Q_EMIT stillChanged();
}

void MotionOverlay::setAllowed(bool allowed) {
    if (allowed == m_allowed) return;
    m_allowed = allowed;
    follow();
    Q_EMIT allowedChanged();
}

MotionOverlay* MotionOverlay::of(QQuickWindow* window) {
    if (!window) return nullptr;
    return qobject_cast<MotionOverlay*>(window->property(kWindowProperty).value<QObject*>());
}

void MotionOverlay::add(MotionLift* lift) {
    if (std::ranges::any_of(m_lifts, [lift](const Lifted& entry) { return entry.lift == lift; })) return;
    auto* clip = new QQuickItem(this);
    auto* holder = new QQuickItem(clip);
    holder->setTransformOrigin(QQuickItem::TopLeft);
    m_lifts.push_back(Lifted{lift, clip, holder});
    follow();
    if (m_window) m_window->update();
}

void MotionOverlay::remove(MotionLift* lift) {
    const auto at = std::ranges::find_if(m_lifts, [lift](const Lifted& entry) { return entry.lift == lift; });
    if (at == m_lifts.end()) return;
    lift->putBack();
    delete at->clip;
    m_lifts.erase(at);
    follow();
}

void MotionOverlay::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) watchWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void MotionOverlay::watchWindow(QQuickWindow* window) {
    if (window == m_window) return;
    QObject::disconnect(m_frameWatch);
    if (m_window && of(m_window) == this) m_window->setProperty(kWindowProperty, QVariant());
    m_window = window;
    if (window) {
        window->setProperty(kWindowProperty, QVariant::fromValue<QObject*>(this));
        // Each frame, on the main thread before the scene is handed to the renderer: the
        // parts move with their homes in the frame that moves them.
        m_frameWatch = connect(window, &QQuickWindow::afterAnimating, this, &MotionOverlay::place);
    }
    follow();
}

void MotionOverlay::follow() {
    const QSGRendererInterface* renderer = m_window ? m_window->rendererInterface() : nullptr;
    const bool drawsAll = renderer && renderer->graphicsApi() != QSGRendererInterface::Software;
    // An assistive technology reads the items by where they stand in the scene: while one
    // listens, every part stays home.
    const bool caching = m_allowed && m_still && drawsAll && !m_lifts.empty() && !assistiveTechnologyListens();
    if (!caching)
        for (Lifted& entry : m_lifts)
            if (entry.lift) entry.lift->putBack();
    if (caching == m_caching) return;
    m_caching = caching;
    Q_EMIT cachingChanged();
}

void MotionOverlay::place() {
    // The renderer is known only once the window is exposed.
    follow();
    if (!m_caching) return;
    for (Lifted& entry : m_lifts)
        if (entry.lift && !placeOne(entry)) entry.lift->putBack();
}

bool MotionOverlay::placeOne(Lifted& entry) {
    MotionLift& lift = *entry.lift;
    QQuickItem* home = lift.home();
    QQuickItem* target = lift.target();
    if (!home || !target || home->window() != m_window) return false;
    // Hidden at home: lifted and hidden, so that its beats change nothing in the picture.
    if (!home->isVisible()) {
        entry.clip->setVisible(false);
        lift.lift(entry.holder);
        return true;
    }
    // The opacity the scene gives it, and the clips it draws within, up to the still scene.
    double opacity = 1;
    QRectF clipped = boundingRect();
    for (const QQuickItem* at = home;; at = at->parentItem()) {
        if (!at) return false;
        opacity *= at->opacity();
        if (at->clip()) clipped &= at->mapRectToItem(this, at->boundingRect());
        if (at == m_still) break;
    }
    // A move and a scale, as the camera and a card give it; anything else draws at home.
    const QPointF origin = home->mapToItem(this, QPointF(0, 0));
    const QPointF across = home->mapToItem(this, QPointF(1, 0)) - origin;
    const QPointF down = home->mapToItem(this, QPointF(0, 1)) - origin;
    const double scale = across.x();
    if (scale <= 0 || std::abs(across.y()) > kTolerance || std::abs(down.x()) > kTolerance ||
        std::abs(down.y() - scale) > kTolerance)
        return false;
    // Where the target draws, in its own units wherever it stands, then where that falls here.
    const QPointF at = lift.homePosition();
    const QRectF clipInTarget((clipped.topLeft() - origin) / scale - at, clipped.size() / scale);
    const QRectF drawn = drawnWithin(target, target, clipInTarget).translated(at);
    if (covered(home, QRectF(origin + drawn.topLeft() * scale, drawn.size() * scale))) return false;
    entry.clip->setVisible(true);
    entry.clip->setClip(clipped != boundingRect());
    entry.clip->setPosition(clipped.topLeft());
    entry.clip->setSize(clipped.size());
    entry.holder->setPosition(origin - clipped.topLeft());
    entry.holder->setScale(scale);
    entry.holder->setOpacity(opacity);
    lift.lift(entry.holder);
    return true;
}

// Whether anything the scene draws after `home` may draw over `area` (in this item's
// coordinates): at each step up to the still scene, the siblings painted after it that
// hold content there. A subtree is passed over when its own and its children's bounds,
// with a margin for shadows, stay clear of the area.
bool MotionOverlay::covered(QQuickItem* home, const QRectF& area) const {
    if (area.isEmpty()) return false;
    constexpr double margin = 40;
    const auto draws = [&](const auto& self, QQuickItem* item) -> bool {
        if (!item->isVisible() || item->opacity() <= 0) return false;
        const QRectF own = item->mapRectToItem(this, item->boundingRect());
        if (drawsOver(item, this, own, area)) return true;
        const QRectF reach = item->mapRectToItem(
            this, (item->boundingRect() | item->childrenRect()).adjusted(-margin, -margin, margin, margin));
        if (!reach.intersects(area) || (item->clip() && !own.intersects(area))) return false;
        const QList<QQuickItem*> children = item->childItems();
        return std::ranges::any_of(children, [&](QQuickItem* child) { return self(self, child); });
    };
    for (QQuickItem* at = home; at && at != m_still; at = at->parentItem()) {
        const QQuickItem* parent = at->parentItem();
        if (!parent) return true;
        const QList<QQuickItem*> siblings = parent->childItems();
        for (QQuickItem* sibling : siblings)
            if (sibling != at && paintedAfter(sibling, at, siblings) && draws(draws, sibling)) return true;
    }
    return false;
}

}  // namespace qm
