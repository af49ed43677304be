#pragma once

#include <cstdint>

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

namespace qm {

// Puts a session's terminal item into a card. The item belongs to its session and
// outlives every host that shows it: a host never creates or destroys it, it only
// re-parents it into itself, keeps it sized to itself and gives it keyboard focus
// when it adopts it (unless told not to take the keys) and when it is pressed.
// A host smaller than 160 × 96 keeps the item pending (where it is) until a later
// layout finds room. The item lives in one host at a time: a newer host that installs
// it takes it over, and the older one never sizes or focuses it again. Main thread only.
class TerminalHostView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* terminalItem READ terminalItem WRITE setTerminalItem NOTIFY terminalItemChanged)
    Q_PROPERTY(bool hosting READ hosting NOTIFY hostingChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY hostingChanged)
    // Whether the item takes the keys: on adoption, and when this turns true while a
    // terminal had them; true unless the card says otherwise.
    Q_PROPERTY(bool takesKeys READ takesKeys WRITE setTakesKeys NOTIFY takesKeysChanged)

public:
    static constexpr double minimumWidth = 160;
    static constexpr double minimumHeight = 96;

    explicit TerminalHostView(QQuickItem* parent = nullptr);

    QQuickItem* terminalItem() const { return m_terminalItem; }
    // Installs the item (null installs nothing).
    void setTerminalItem(QQuickItem* item);
    // Installs the item again: a view update. An item already here stays untouched but
    // for one resynchronisation pass; another one is adopted once there is room.
    void install(QQuickItem* item);

    // The item this host adopted last is still in it.
    bool hosting() const;
    bool pending() const { return !m_pending.isNull(); }
    bool takesKeys() const { return m_takesKeys; }
    void setTakesKeys(bool takes);
    // The sizes at which a host adopts and resizes its item, both bounds inclusive.
    static bool isLargeEnough(QSizeF size);

Q_SIGNALS:
    void terminalItemChanged();
    void hostingChanged();
    void takesKeysChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void layOut();
    void attach(QQuickItem* item);
    void sizeHosted();
    void adoptPending();
    void scheduleResynchronization(QQuickItem* item, bool restoreFocus);
    void resynchronize(QPointer<QQuickItem> item, std::uint64_t generation, bool restoreFocus);
    void focusHosted();
    void forwardKey(QKeyEvent* event);
    // Whether the keys are in a terminal or nowhere in particular, not in a text field.
    static bool keysAreInATerminal(QQuickItem* focused);
    bool holds(const QQuickItem* item) const { return item && item->parentItem() == this; }

    QPointer<QQuickItem> m_terminalItem;
    QPointer<QQuickItem> m_hosted;
    QPointer<QQuickItem> m_pending;
    std::uint64_t m_resynchronizationGeneration = 0;
    bool m_takesKeys = true;
};

}  // namespace qm
