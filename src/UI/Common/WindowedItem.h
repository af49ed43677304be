#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickItem>

namespace qm {

// An item that says whether it is in a window, for what must be made afresh each time it
// enters one. The window's attached object would say it too, but each one scans all the
// window's connections when its item leaves, so hundreds of cards, each with a few, made
// closing them quadratic. Main thread.
class WindowedItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool inWindow READ inWindow NOTIFY inWindowChanged)
    // Whether the window it is in draws with Qt Quick's software renderer.
    Q_PROPERTY(bool softwareRendered READ softwareRendered NOTIFY inWindowChanged)

public:
    explicit WindowedItem(QQuickItem* parent = nullptr);

    bool inWindow() const { return m_inWindow; }
    bool softwareRendered() const { return m_softwareRendered; }

Q_SIGNALS:
    void inWindowChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    bool m_inWindow = false;
    bool m_softwareRendered = false;
};

}  // namespace qm
