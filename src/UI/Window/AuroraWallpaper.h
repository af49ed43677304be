#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickItem>
#include <QVariantList>

#include "Foundation/Runtime/Clock.h"
#include "UI/Window/AuroraWallpaperGeometry.h"

namespace qm {

// The drawn wallpaper: slowly drifting discs of coloured light over a dark diagonal
// gradient. The first picture is the wall clock's moment; from there the light drifts
// on only while `moving` holds, at `frameInterval`, and otherwise keeps the picture it
// shows, to go on from it later without a jump. The light is so soft that it is painted
// at a quarter of the item's size and stretched with smooth filtering: the picture looks
// the same at a sixteenth of the cost. Colours come from the theme.
// Main thread (painting on the render thread).
class AuroraWallpaper : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The base gradient's three colours, top-left to bottom-right.
    Q_PROPERTY(QVariantList baseColours READ baseColours WRITE setBaseColours NOTIFY paletteChanged)
    // One colour per blob, five.
    Q_PROPERTY(QVariantList blobColours READ blobColours WRITE setBlobColours NOTIFY paletteChanged)
    // The scrim over the light, top, middle and bottom: painted into the picture, so that a
    // frame of the window draws the background once rather than the scrim over it again.
    Q_PROPERTY(QVariantList scrimColours READ scrimColours WRITE setScrimColours NOTIFY paletteChanged)
    // The light drifts; otherwise the picture holds still.
    Q_PROPERTY(bool moving READ moving WRITE setMoving NOTIFY movingChanged)

public:
    // The wait between two frames: 8 a second. The light is so soft that from one frame
    // to the next no pixel changes by much more than one step of an 8-bit screen, so a
    // higher rate would look no smoother.
    static constexpr Nanoseconds frameInterval{1'000'000'000 / 8};
    // The painted picture's size against the item's.
    static constexpr double paintScale = 0.25;

    explicit AuroraWallpaper(QQuickItem* parent = nullptr);
    ~AuroraWallpaper() override;

    QVariantList baseColours() const;
    void setBaseColours(const QVariantList& colours);
    QVariantList blobColours() const;
    void setBlobColours(const QVariantList& colours);
    QVariantList scrimColours() const;
    void setScrimColours(const QVariantList& colours);
    bool moving() const { return m_moving; }
    void setMoving(bool moving);

    // Frames asked for since the item was made; each one at least `frameInterval` after the last.
    int frameCount() const { return m_frameCount; }
    // Frames are being asked for.
    bool running() const { return m_timer != 0; }
    // The moment the picture shows, in seconds since the reference date.
    double pictureSeconds() const { return m_seconds; }

    // The picture of one frame for an item of `size` at `seconds` (since the reference
    // date), at the paint scale.
    static QImage paintFrame(QSizeF size, double seconds, const AuroraWallpaperGeometry::Palette& palette);

Q_SIGNALS:
    void paletteChanged();
    void movingChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void componentComplete() override;

private:
    void follow();
    void start();
    void stop();
    void frame();
    Clock& clock() const;

    AuroraWallpaperGeometry::Palette m_palette;
    double m_seconds = 0;
    bool m_hasMoment = false;
    bool m_moving = false;
    // Where the current drift began: the picture's moment and the clock's uptime then.
    double m_driftFromSeconds = 0;
    Nanoseconds m_driftFromUptime{};
    int m_frameCount = 0;
    Clock* m_timerClock = nullptr;
    TimerId m_timer = 0;
};

}  // namespace qm
