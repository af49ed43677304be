#include "UI/Common/WindowedItem.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace qm {

WindowedItem::WindowedItem(QQuickItem* parent) : QQuickItem(parent) {}

void WindowedItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange) return;
    const bool inWindow = value.window != nullptr;
    if (inWindow == m_inWindow) return;
    m_inWindow = inWindow;
    m_softwareRendered = inWindow && value.window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    Q_EMIT inWindowChanged();
}

}  // namespace qm
