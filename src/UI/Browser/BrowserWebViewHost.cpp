#include "UI/Browser/BrowserWebViewHost.h"

namespace qm {

BrowserWebViewHost::BrowserWebViewHost(QQuickItem* parent) : QQuickItem(parent) { setClip(true); }

BrowserWebViewHost::~BrowserWebViewHost() {
    // The page outlives this view: it leaves the scene rather than going with it.
    if (m_item && m_item->parentItem() == this) m_item->setParentItem(nullptr);
}

void BrowserWebViewHost::setCard(BrowserCardViewModel* card) {
    if (m_card == card) return;
    disconnect(m_bindingConnection);
    m_card = card;
    if (card)
        m_bindingConnection = connect(card, &BrowserCardViewModel::bindingChanged, this, &BrowserWebViewHost::adopt);
    adopt();
    Q_EMIT cardChanged();
}

QQuickItem* BrowserWebViewHost::hostedItem() const {
    return m_item && m_item->parentItem() == this ? m_item.data() : nullptr;
}

void BrowserWebViewHost::componentComplete() {
    QQuickItem::componentComplete();
    adopt();
}

void BrowserWebViewHost::adopt() {
    QQuickItem* item = m_card ? m_card->webItem() : nullptr;
    if (m_item && m_item != item && m_item->parentItem() == this) m_item->setParentItem(nullptr);
    m_item = item;
    if (!item || !isComponentComplete()) return;
    if (item->parentItem() != this) item->setParentItem(this);
    item->setPosition(QPointF(0, 0));
    item->setSize(size());
}

void BrowserWebViewHost::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (QQuickItem* item = hostedItem()) item->setSize(newGeometry.size());
}

}  // namespace qm
