#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QVariantMap>

class QQmlEngine;

namespace qm {

class Clock;

// What every view of one QML engine shares, whatever it shows: the clock and how
// things move. The composition root installs one on each engine (the application's
// window and each test fixture have their own); items find theirs through their
// engine. Main thread only.
class EngineContext : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // Animations end at once (tests, and users who ask for less motion).
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)

public:
    EngineContext(Clock& clock, bool reduceMotion, QObject* parent = nullptr);

    // Makes `context` the one of `engine`. It must outlive the engine's objects.
    static void install(QQmlEngine& engine, EngineContext& context);
    // The context installed on `engine`; null when none was.
    static EngineContext* of(const QQmlEngine& engine);

    Clock& clock() const { return m_clock; }
    bool reduceMotion() const { return m_reduceMotion; }

    // A spring as an animation: "duration" (ms, its settle time; 0 with reduced
    // motion) and "easing".
    Q_INVOKABLE QVariantMap spring(double response, double dampingFraction) const;
    // An ease-in-out curve of `seconds`, in the same shape.
    Q_INVOKABLE QVariantMap easeInOut(double seconds) const;

private:
    Clock& m_clock;
    bool m_reduceMotion;
    // Each card asks for the same few springs, and settling one takes thousands of steps.
    mutable QHash<QPair<double, double>, QVariantMap> m_springs;
};

}  // namespace qm
