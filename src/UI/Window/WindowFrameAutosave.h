#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "Foundation/Runtime/Clock.h"

class QWindow;

namespace qm {

class UserDefaults;

// Remembers a window's frame in the user defaults under an autosave name, the way
// the desktop keeps a named window where the user left it. The frame is written
// a moment after the user stops moving or resizing, and at once on `save()`.
class WindowFrameAutosave final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds saveDelay{500};

    WindowFrameAutosave(QWindow& window, std::shared_ptr<UserDefaults> defaults, Clock& clock, const QString& name,
                        QObject* parent = nullptr);

    // The defaults key that holds the frame saved under `name`.
    static QString defaultsKey(const QString& name);

    // Places the window at its saved frame, no smaller than its minimum size and
    // fitted to the screen it lies on. False, leaving the window as it is, when
    // nothing usable is saved or the saved frame lies on no screen there is now.
    bool restore();
    // Writes the current frame, unless the window is hidden, minimised,
    // maximised or full screen: those keep the last ordinary frame.
    void save();

    // "x y width height screenX screenY screenWidth screenHeight".
    static QString format(const QRect& frame, const QRect& screen);
    // The frame of a stored text; nothing unless it holds four or eight
    // integers with a positive width and height.
    static std::optional<QRect> parse(const QString& text);
    // The frame shrunk where it must be and moved to lie within `available`, a
    // screen's usable area: a window larger than the screen or partly off it
    // would hide its edges. A frame that fits keeps its place.
    static QRect fittedFrame(const QRect& frame, const QRect& available);

private:
    void scheduleSave();

    QPointer<QWindow> m_window;
    std::shared_ptr<UserDefaults> m_defaults;
    ScopedTimer m_saveTimer;
    QString m_key;
};

}  // namespace qm
