#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace qm {

// The fixed palette of the chat views, light on dark, also drawn with by the chat card's
// strip and composer: text and line colours are white at some opacity, state colours
// fixed sRGB values. One shared instance, read on the main thread.
class AgentChatTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor ink2 READ ink2 CONSTANT)
    Q_PROPERTY(QColor ink3 READ ink3 CONSTANT)
    Q_PROPERTY(QColor ink4 READ ink4 CONSTANT)
    Q_PROPERTY(QColor line READ line CONSTANT)
    Q_PROPERTY(QColor line2 READ line2 CONSTANT)
    Q_PROPERTY(QColor line3 READ line3 CONSTANT)
    Q_PROPERTY(QColor chip READ chip CONSTANT)
    Q_PROPERTY(QColor chipHover READ chipHover CONSTANT)
    Q_PROPERTY(QColor chipLine READ chipLine CONSTANT)
    Q_PROPERTY(QColor ok READ ok CONSTANT)
    Q_PROPERTY(QColor busy READ busy CONSTANT)
    Q_PROPERTY(QColor info READ info CONSTANT)
    Q_PROPERTY(QColor bad READ bad CONSTANT)
    Q_PROPERTY(QColor badText READ badText CONSTANT)
    Q_PROPERTY(QColor off READ off CONSTANT)
    Q_PROPERTY(QColor brand READ brand CONSTANT)
    Q_PROPERTY(QColor popover READ popover CONSTANT)
    // The grounds and marks the chat views draw besides the palette.
    Q_PROPERTY(QColor transcriptGround READ transcriptGround CONSTANT)
    Q_PROPERTY(QColor searchBarGround READ searchBarGround CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor white READ white CONSTANT)

public:
    explicit AgentChatTheme(QObject* parent = nullptr);

    static QColor whiteAt(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
    static QColor srgb(double red, double green, double blue) {
        return QColor::fromRgbF(float(red), float(green), float(blue));
    }

    static QColor ink() { return whiteAt(0.92); }
    static QColor ink2() { return whiteAt(0.66); }
    static QColor ink3() { return whiteAt(0.45); }
    static QColor ink4() { return whiteAt(0.28); }
    static QColor line() { return whiteAt(0.10); }
    static QColor line2() { return whiteAt(0.16); }
    static QColor line3() { return whiteAt(0.26); }
    static QColor chip() { return whiteAt(0.08); }
    static QColor chipHover() { return whiteAt(0.13); }
    static QColor chipLine() { return whiteAt(0.14); }
    static QColor ok() { return srgb(0.38, 0.851, 0.549); }
    static QColor busy() { return srgb(1, 0.788, 0.29); }
    static QColor info() { return srgb(0.451, 0.678, 1); }
    static QColor bad() { return srgb(1, 0.451, 0.38); }
    static QColor badText() { return srgb(1, 0.69, 0.647); }
    static QColor off() { return srgb(0.541, 0.58, 0.639); }
    static QColor brand() { return srgb(0.651, 0.851, 1); }
    static QColor popover() { return QColor(10, 18, 26); }
    static QColor transcriptGround() { return QColor::fromRgbF(0, 0, 0, 0.22f); }
    static QColor searchBarGround() { return QColor::fromRgbF(0, 0, 0, 0.2f); }
    // The system orange of search selections.
    static QColor orange() { return QColor(255, 149, 0); }
    static QColor white() { return whiteAt(1); }

    // `color` at `opacity` times its own.
    Q_INVOKABLE QColor faded(const QColor& color, double opacity) const;
};

}  // namespace qm
