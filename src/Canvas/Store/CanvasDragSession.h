#pragma once

#include <optional>

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

namespace qm {

struct CanvasNode;
enum class CanvasDragCompletion;
class CanvasStore;

// Dragging, swapping and rearranging the cards of one canvas store, which owns it.
// Translations are in canvas points, measured from where the drag began. Main thread only.
class CanvasDragSession : public QObject {
    Q_OBJECT

public:
    explicit CanvasDragSession(CanvasStore& store);

    std::optional<QUuid> draggingNodeID() const { return m_draggingNodeID; }
    std::optional<QUuid> swapTargetNodeID() const { return m_swapTargetNodeID; }
    bool arrangeMode() const { return m_arrangeMode; }

    void beginNodeDrag(const QUuid& id);
    // Follows the pointer: names the card a drop would swap with. The card's position
    // stays until the drop.
    void updateNodeDrag(const QUuid& id, QSizeF translation);
    void cancelNodeDrag();
    // Swaps with the card under the drop, moves freely (manual layout, image cards) or
    // springs back with a hint; a card put down where it was picked up is left alone.
    CanvasDragCompletion endNodeDrag(const QUuid& id, QSizeF translation);
    // Moves a card; not saved.
    void updatePosition(const QUuid& id, QSizeF translation);
    // Exchanges two cards' places in the card order (and, in the manual layout, their
    // frames; `sourceFrame` stands for the first card's when given); saves. False when
    // either card is missing or an image, or both are the same.
    bool swapNodes(const QUuid& id, const QUuid& other, std::optional<QRectF> sourceFrame, bool animated);
    // Moves a card to another's place in the card order and re-lays the cards out; saves.
    // False when the order would not change.
    bool moveNode(const QUuid& id, const QUuid& target, bool animated);
    // Grows or shrinks a card, never below 340 × 240; the caller saves.
    void updateSize(const QUuid& id, QSizeF translation);
    // The card in front at a canvas point; none when no card holds it.
    std::optional<CanvasNode> nodeAtCanvasPoint(QPointF point) const;
    void setArrangeMode(bool on);

Q_SIGNALS:
    void draggingNodeIDChanged();
    void swapTargetNodeIDChanged();
    void arrangeModeChanged();
    // Two cards traded places; the views pulse both.
    void nodesSwapped(const QUuid& id, const QUuid& other);

private:
    void setDraggingNodeID(std::optional<QUuid> id);
    void setSwapTargetNodeID(std::optional<QUuid> id);
    // In the manual layout: the same frames, dealt to the cards in card order.
    void refillManualFramesInNodeOrder();

    CanvasStore& m_store;
    std::optional<QUuid> m_draggingNodeID;
    std::optional<QUuid> m_swapTargetNodeID;
    bool m_arrangeMode = false;
};

}  // namespace qm
