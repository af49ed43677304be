#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <vector>

namespace qm {

class MotionLift;

// Over a window's still scene: while some `MotionLift` in it is active and `allowed`, the
// scene is drawn once into a cached picture (`caching`, which the scene's layer follows) and
// the lifted parts are drawn here over it, each at its home's place, scale, opacity and clip
// as the scene would draw it, so a beat of theirs draws a few small items over one picture
// rather than the whole window. A part whose home is hidden, covered by anything the scene
// draws after it where the part draws, or transformed otherwise than by a move and a scale
// stays home, drawn in the scene as before; so does every part while an assistive technology
// listens, as it reads the items where they stand in the scene. The software renderer draws
// only what changed: there it caches nothing.
// Main thread.
class MotionOverlay : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* still READ still WRITE setStill NOTIFY stillChanged)
    Q_PROPERTY(bool allowed READ allowed WRITE setAllowed NOTIFY allowedChanged)
    Q_PROPERTY(bool caching READ caching NOTIFY cachingChanged)

public:
    explicit MotionOverlay(QQuickItem* parent = nullptr);
    ~MotionOverlay() override;

    QQuickItem* still() const { return m_still; }
    void setStill(QQuickItem* still);
    bool allowed() const { return m_allowed; }
    void setAllowed(bool allowed);
    bool caching() const { return m_caching; }

    // The overlay of `window`, if it has one.
    static MotionOverlay* of(QQuickWindow* window);
    void add(MotionLift* lift);
    void remove(MotionLift* lift);

Q_SIGNALS:
    void stillChanged();
    void allowedChanged();
    void cachingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    struct Lifted {
        QPointer<MotionLift> lift;
        QQuickItem* clip = nullptr;
        QQuickItem* holder = nullptr;
    };

    void watchWindow(QQuickWindow* window);
    void follow();
    void place();
    bool placeOne(Lifted& entry);
    bool covered(QQuickItem* home, const QRectF& area) const;

    QPointer<QQuickItem> m_still;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameWatch;
    std::vector<Lifted> m_lifts;
    bool m_allowed = false;
    bool m_caching = false;
};

}  // namespace qm
