#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QSizeF>
#include <QUrl>

namespace qm {

// The star burst over a card that text was injected into, a burst of two particle
// groups from a rectangle inset from the card's edges: the rule for that rectangle and
// the images the particles draw, made once for the life of the process. Main thread only.
class StarburstViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The view's size, in points.
    Q_PROPERTY(QSizeF bounds READ bounds WRITE setBounds NOTIFY boundsChanged)
    Q_PROPERTY(QSizeF emitterSize READ emitterSize NOTIFY boundsChanged)
    // A four-pointed star, 20 points square, white for the particles to tint.
    Q_PROPERTY(QUrl starImage READ starImage CONSTANT)
    // Each group's fade over its lifetime, as an opacity ramp from start to end.
    Q_PROPERTY(QUrl largeFade READ largeFade CONSTANT)
    Q_PROPERTY(QUrl smallFade READ smallFade CONSTANT)

public:
    explicit StarburstViewModel(QObject* parent = nullptr);

    QSizeF bounds() const { return m_bounds; }
    void setBounds(QSizeF bounds);
    QSizeF emitterSize() const { return emitterSizeFor(m_bounds); }
    // The bounds less 30 points each way; a side of 10 or less becomes 10.
    static QSizeF emitterSizeFor(QSizeF bounds);

    QUrl starImage() const;
    QUrl largeFade() const;
    QUrl smallFade() const;

Q_SIGNALS:
    void boundsChanged();

private:
    QSizeF m_bounds;
};

}  // namespace qm
