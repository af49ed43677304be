#include "UI/Canvas/TerminalHostView.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QKeyEvent>
#include <QMetaObject>
#include <QQuickWindow>

#include "UI/Terminal/TerminalItem.h"

namespace qm {

TerminalHostView::TerminalHostView(QQuickItem* parent) : QQuickItem(parent) {
    // Sees presses meant for the hosted item, to give it focus before they reach it.
    setFiltersChildMouseEvents(true);
}

bool TerminalHostView::isLargeEnough(QSizeF size) {
    return size.width() >= minimumWidth && size.height() >= minimumHeight;
}

bool TerminalHostView::hosting() const { return holds(m_hosted.data()); }

void TerminalHostView::setTakesKeys(bool takes) {
    if (m_takesKeys == takes) return;
    m_takesKeys = takes;
    if (QQuickWindow* shown = window()) {
        QQuickItem* focused = shown->activeFocusItem();
        const bool keysAreHere = focused && (focused == this || isAncestorOf(focused));
        if (!takes && keysAreHere) {
            // A card sent behind never keeps the keys: typed next, they would reach its
            // agent although the user turned to another card.
            focused->setFocus(false);
        } else if (takes && !keysAreHere && keysAreInATerminal(focused)) {
            // Brought to the front while another card's terminal had the keys: they follow.
            // A text field the user types in keeps them.
            QQuickItem* hosted = m_hosted.data();
            if (holds(hosted))
                hosted->forceActiveFocus(Qt::OtherFocusReason);
            else
                forceActiveFocus(Qt::OtherFocusReason);
        }
    }
    Q_EMIT takesKeysChanged();
}

bool TerminalHostView::keysAreInATerminal(QQuickItem* focused) {
    if (!focused) return true;
    for (QQuickItem* item = focused; item; item = item->parentItem())
        if (qobject_cast<TerminalHostView*>(item)) return true;
    // Nothing in particular has them (the window itself, a card, the canvas).
    return !focused->flags().testFlag(ItemAcceptsInputMethod);
}

void TerminalHostView::keyPressEvent(QKeyEvent* event) { forwardKey(event); }

void TerminalHostView::keyReleaseEvent(QKeyEvent* event) { forwardKey(event); }

void TerminalHostView::forwardKey(QKeyEvent* event) {
    // The keys of a card at the front whose terminal is still on its way go to that
    // terminal, never to the card the user left.
    QQuickItem* item = m_pending ? m_pending.data() : m_terminalItem.data();
    if (!item || holds(item)) {
        event->ignore();
        return;
    }
    QCoreApplication::sendEvent(item, event);
}

void TerminalHostView::setTerminalItem(QQuickItem* item) {
    if (item) {
        // The session's registry owns the item; the engine must never collect it.
        QJSEngine::setObjectOwnership(item, QJSEngine::CppOwnership);
    }
    const bool changed = m_terminalItem != item;
    m_terminalItem = item;
    install(item);
    if (changed) Q_EMIT terminalItemChanged();
}

void TerminalHostView::install(QQuickItem* item) {
    if (!item) return;
    if (holds(item)) {
        m_hosted = item;
        m_pending = nullptr;
        scheduleResynchronization(item, false);
        return;
    }
    m_pending = item;
    polish();
    if (isLargeEnough(size())) adoptPending();
    Q_EMIT hostingChanged();
}

void TerminalHostView::attach(QQuickItem* item) {
    if (auto* terminal = qobject_cast<TerminalItem*>(item)) {
        terminal->adopt(this);
    } else {
        item->setParentItem(this);
        item->setPosition(QPointF(0, 0));
    }
}

void TerminalHostView::adoptPending() {
    QQuickItem* item = m_pending.data();
    m_pending = nullptr;
    if (!item) return;
    // Through no parent: the item leaves its old scene and draws afresh here.
    item->setParentItem(nullptr);
    attach(item);
    item->setSize(size());
    m_hosted = item;
    scheduleResynchronization(item, true);
    Q_EMIT hostingChanged();
}

void TerminalHostView::sizeHosted() {
    QQuickItem* item = m_hosted.data();
    if (!holds(item)) return;
    item->setSize(size());
}

void TerminalHostView::layOut() {
    if (!isLargeEnough(size())) return;
    if (m_pending) adoptPending();
    sizeHosted();
}

void TerminalHostView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    // The hosted item follows this size as soon as the base class announces it.
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) layOut();
}

void TerminalHostView::updatePolish() {
    QQuickItem::updatePolish();
    layOut();
}

void TerminalHostView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if ((change == ItemChildAddedChange || change == ItemChildRemovedChange) && value.item == m_hosted.data())
        Q_EMIT hostingChanged();
}

void TerminalHostView::scheduleResynchronization(QQuickItem* item, bool restoreFocus) {
    const std::uint64_t generation = ++m_resynchronizationGeneration;
    QPointer<QQuickItem> target(item);
    // One turn of the event loop later; only the last of several passes acts.
    QMetaObject::invokeMethod(
        this, [this, target, generation, restoreFocus] { resynchronize(target, generation, restoreFocus); },
        Qt::QueuedConnection);
}

void TerminalHostView::resynchronize(QPointer<QQuickItem> item, std::uint64_t generation, bool restoreFocus) {
    if (!item || generation != m_resynchronizationGeneration) return;
    if (!holds(item.data()) || !isLargeEnough(size())) return;
    sizeHosted();
    item->polish();
    item->update();
    if (restoreFocus && m_takesKeys && window()) item->forceActiveFocus(Qt::OtherFocusReason);
}

void TerminalHostView::focusHosted() {
    QQuickItem* item = m_hosted.data();
    if (holds(item) && window()) item->forceActiveFocus(Qt::MouseFocusReason);
}

bool TerminalHostView::childMouseEventFilter(QQuickItem* item, QEvent* event) {
    QQuickItem* hosted = m_hosted.data();
    const bool toHosted = hosted && (item == hosted || hosted->isAncestorOf(item));
    if (event->type() == QEvent::MouseButtonPress && toHosted) focusHosted();
    return false;
}

}  // namespace qm
