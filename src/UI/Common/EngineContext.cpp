#include "UI/Common/EngineContext.h"

#include <cmath>

#include <QEasingCurve>
#include <QQmlEngine>

#include "UI/Common/Motion.h"

namespace qm {

namespace {

constexpr const char* kContextProperty = "qmEngineContext";

}  // namespace

EngineContext::EngineContext(Clock& clock, bool reduceMotion, QObject* parent)
    : QObject(parent), m_clock(clock), m_reduceMotion(reduceMotion) {}

void EngineContext::install(QQmlEngine& engine, EngineContext& context) {
    engine.setProperty(kContextProperty, QVariant::fromValue<QObject*>(&context));
}

EngineContext* EngineContext::of(const QQmlEngine& engine) {
    return qobject_cast<EngineContext*>(engine.property(kContextProperty).value<QObject*>());
}

QVariantMap EngineContext::spring(double response, double dampingFraction) const {
    const QPair<double, double> key(response, dampingFraction);
    if (const auto known = m_springs.constFind(key); known != m_springs.constEnd()) return *known;
    const Motion::Spring spring = Motion::spring(response, dampingFraction);
    const QVariantMap made{{QStringLiteral("duration"), m_reduceMotion ? qint64(0) : qint64(spring.duration.count())},
                           {QStringLiteral("easing"), QVariant::fromValue(spring.easing)}};
    m_springs.insert(key, made);
    return made;
}

QVariantMap EngineContext::easeInOut(double seconds) const {
    return {{QStringLiteral("duration"), m_reduceMotion ? qint64(0) : qint64(std::llround(seconds * 1000))},
            {QStringLiteral("easing"), QVariant::fromValue(QEasingCurve(QEasingCurve::InOutQuad))}};
}

}  // namespace qm
