#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QSizeF>
#include <QUrl>

namespace qm {

// The star burst over a card that text was injected into, a burst of two particle
// groups from a rectangle inset from the card's edges: the rule for that rectangle, each
// group's fade and the image the particles draw, made once for the life of the process.
// Main thread only.
class StarburstViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The view's size, in points.
    Q_PROPERTY(QSizeF bounds READ bounds WRITE setBounds NOTIFY boundsChanged)
    Q_PROPERTY(QSizeF emitterSize READ emitterSize NOTIFY boundsChanged)
    // A four-pointed star, 20 points square, white for the particles to tint.
    Q_PROPERTY(QUrl starImage READ starImage CONSTANT)

public:
    explicit StarburstViewModel(QObject* parent = nullptr);

    QSizeF bounds() const { return m_bounds; }
    void setBounds(QSizeF bounds);
    QSizeF emitterSize() const { return emitterSizeFor(m_bounds); }
    // The bounds less 30 points each way; a side of 10 or less becomes 10.
    static QSizeF emitterSizeFor(QSizeF bounds);

    QUrl starImage() const;

    // How much opacity each group's particles lose per second of their life.
    static constexpr double largeFadePerSecond = 1.1;
    static constexpr double smallFadePerSecond = 1.8;
    // A particle's opacity `age` seconds after its birth: 1, falling by `perSecond`, never below 0.
    static double opacityAt(double perSecond, double age);
    Q_INVOKABLE double largeOpacityAt(double age) const { return opacityAt(largeFadePerSecond, age); }
    Q_INVOKABLE double smallOpacityAt(double age) const { return opacityAt(smallFadePerSecond, age); }

Q_SIGNALS:
    void boundsChanged();

private:
    QSizeF m_bounds;
};

}  // namespace qm
