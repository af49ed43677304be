#include "UI/Common/LayeredShadow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace qm {

namespace {

// A clear point around the outer layer, so the picture's own edge is never sampled.
constexpr qreal kMargin = 1;

// How far the shadow reaches out of its panel on every side, before the offset.
qreal reach(const LayeredShadow::Look& look) { return kMargin + look.blur / 2; }

// The pictures of one window's scene graph, counted by the nodes that draw them: a look
// no node draws any more (a lifted card put down) is let go. Render thread only, after
// its creation on the main thread.
class TextureStore {
public:
    QSGTexture* acquire(QQuickWindow* window, const LayeredShadow::Look& look) {
        for (auto& entry : m_entries)
            if (entry.look == look) {
                ++entry.users;
                return entry.texture.get();
            }
        std::unique_ptr<QSGTexture> texture(window->createTextureFromImage(LayeredShadow::paint(look)));
        if (!texture) return nullptr;
        texture->setFiltering(QSGTexture::Linear);
        m_entries.push_back({look, std::move(texture), 1});
        return m_entries.back().texture.get();
    }
    void release(const LayeredShadow::Look& look) {
        const auto it = std::ranges::find_if(m_entries, [&](const Entry& entry) { return entry.look == look; });
        if (it != m_entries.end() && --it->users == 0) m_entries.erase(it);
    }
    // The scene graph is gone, and its textures with it: nodes deleted later find nothing.
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        LayeredShadow::Look look;
        std::unique_ptr<QSGTexture> texture;
        int users = 0;
    };
    std::vector<Entry> m_entries;
};

// The nine parts of one shadow; holds its look's picture while it lives.
class ShadowNode final : public QSGNode {
public:
    explicit ShadowNode(std::shared_ptr<TextureStore> store) : m_store(std::move(store)) {}
    ~ShadowNode() override {
        if (m_texture) m_store->release(m_look);
    }
    ShadowNode(const ShadowNode&) = delete;
    ShadowNode& operator=(const ShadowNode&) = delete;

    bool show(QQuickWindow* window, const LayeredShadow::Look& look) {
        if (m_texture && m_look == look) return true;
        QSGTexture* texture = m_store->acquire(window, look);
        if (m_texture) m_store->release(m_look);
        m_texture = texture;
        m_look = look;
        if (!texture) return false;
        if (!m_parts[0]) {
            for (auto& part : m_parts) {
                part = window->createImageNode();
                part->setOwnsTexture(false);
                part->setFiltering(QSGTexture::Linear);
                appendChildNode(part);
            }
        }
        for (auto* part : m_parts) part->setTexture(texture);
        return true;
    }

    void place(const QRectF& bounds, qreal corner) {
        // A panel smaller than two corners takes them squeezed rather than overlapping.
        const qreal cornerX = std::min(corner, bounds.width() / 2);
        const qreal cornerY = std::min(corner, bounds.height() / 2);
        const std::array<qreal, 4> xs{bounds.left(), bounds.left() + cornerX, bounds.right() - cornerX, bounds.right()};
        const std::array<qreal, 4> ys{bounds.top(), bounds.top() + cornerY, bounds.bottom() - cornerY, bounds.bottom()};
        const qreal scale = LayeredShadow::pixelsPerPoint;
        const std::array<qreal, 4> source{0, corner * scale, (corner + 1) * scale, (2 * corner + 1) * scale};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) {
                QSGImageNode* part = m_parts[row * 3 + column];
                part->setRect(QRectF(QPointF(xs[column], ys[row]), QPointF(xs[column + 1], ys[row + 1])));
                part->setSourceRect(
                    QRectF(QPointF(source[column], source[row]), QPointF(source[column + 1], source[row + 1])));
            }
    }

private:
    std::shared_ptr<TextureStore> m_store;
    LayeredShadow::Look m_look;
    QSGTexture* m_texture = nullptr;
    std::array<QSGImageNode*, 9> m_parts{};
};

}  // namespace

// One window's store, found among its children; made on the main thread when a shadow
// first enters the window.
class LayeredShadowTextures final : public QObject {
public:
    explicit LayeredShadowTextures(QQuickWindow* window) : QObject(window) {
        setObjectName(kName);
        connect(
            window, &QQuickWindow::sceneGraphInvalidated, this, [store = m_store] { store->clear(); },
            Qt::DirectConnection);
    }
    static LayeredShadowTextures* of(QQuickWindow* window) {
        // Found by its name: a class without a meta-object of its own cannot be asked for.
        if (auto* found = window->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly))
            return static_cast<LayeredShadowTextures*>(found);
        return new LayeredShadowTextures(window);
    }
    const std::shared_ptr<TextureStore>& store() const { return m_store; }

private:
    static inline const QString kName = QStringLiteral("qmLayeredShadowTextures");
    std::shared_ptr<TextureStore> m_store = std::make_shared<TextureStore>();
};

LayeredShadow::LayeredShadow(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void LayeredShadow::setLook(Look look) {
    if (look == m_look) return;
    m_look = std::move(look);
    update();
    Q_EMIT lookChanged();
}

void LayeredShadow::setCornerRadius(qreal radius) {
    Look look = m_look;
    look.cornerRadius = std::max<qreal>(0, radius);
    setLook(std::move(look));
}

void LayeredShadow::setBlur(qreal blur) {
    Look look = m_look;
    look.blur = std::max<qreal>(0, blur);
    setLook(std::move(look));
}

void LayeredShadow::setStrength(qreal strength) {
    Look look = m_look;
    look.strength = std::clamp<qreal>(strength, 0, 1);
    setLook(std::move(look));
}

void LayeredShadow::setColor(const QColor& color) {
    Look look = m_look;
    look.color = color;
    setLook(std::move(look));
}

void LayeredShadow::setOffsetY(qreal offset) {
    if (offset == m_offsetY) return;
    m_offsetY = offset;
    update();
    Q_EMIT lookChanged();
}

QRectF LayeredShadow::drawnRect() const {
    const qreal out = reach(m_look);
    return {-out, m_offsetY - out, width() + 2 * out, height() + 2 * out};
}

qreal LayeredShadow::cornerExtent(const Look& look) { return kMargin + std::ceil(look.blur / 2 + look.cornerRadius); }

QImage LayeredShadow::paint(const Look& look) {
    const qreal corner = cornerExtent(look);
    const qreal side = 2 * corner + 1;
    QImage image(int(side * pixelsPerPoint), int(side * pixelsPerPoint), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixelsPerPoint, pixelsPerPoint);
    painter.setPen(Qt::NoPen);
    QColor layerColor = look.color;
    layerColor.setAlphaF(float(look.strength / layers));
    painter.setBrush(layerColor);
    // The panel whose shadow this is, as large as the corners leave it.
    const qreal out = reach(look);
    const QRectF panel(out, out, side - 2 * out, side - 2 * out);
    for (int index = 0; index < layers; ++index) {
        const qreal spread = look.blur * (index + 1) / layers;
        const QRectF layer = panel.adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2);
        const qreal radius = look.cornerRadius + spread / 2;
        painter.drawRoundedRect(layer, radius, radius);
    }
    return image;
}

void LayeredShadow::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) m_textures = value.window ? LayeredShadowTextures::of(value.window) : nullptr;
    QQuickItem::itemChange(change, value);
}

void LayeredShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* LayeredShadow::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* shown = window();
    auto* node = static_cast<ShadowNode*>(old);
    if (!shown || !m_textures || m_look.strength <= 0 || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) node = new ShadowNode(m_textures->store());
    if (!node->show(shown, m_look)) {
        delete node;
        return nullptr;
    }
    node->place(drawnRect(), cornerExtent(m_look));
    return node;
}

}  // namespace qm
