#include "UI/Canvas/InteractionCadencePump.h"

#include <QQmlEngine>
#include <QQuickWindow>

#include "Foundation/Runtime/SystemClock.h"
#include "UI/Canvas/PerfLog.h"
#include "UI/Common/EngineContext.h"

QM_LOGGING_CATEGORY(lcPerf, "perf")

namespace qm {

namespace {

constexpr Nanoseconds kWindow = std::chrono::seconds(1);

}  // namespace

void FrameRateCounter::start(Nanoseconds now) {
    m_fires = 0;
    m_windowStart = now;
}

std::optional<long> FrameRateCounter::tick(Nanoseconds now) {
    ++m_fires;
    const Nanoseconds elapsed = now - m_windowStart;
    if (elapsed < kWindow) return std::nullopt;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const long rate = static_cast<long>(double(m_fires) / seconds);
    start(now);
    return rate;
}

InteractionCadencePump::InteractionCadencePump(QQuickItem* parent) : QQuickItem(parent) {}

InteractionCadencePump::~InteractionCadencePump() { stop(); }

void InteractionCadencePump::setActive(bool active) {
    if (m_active == active) return;
    m_active = active;
    Q_EMIT activeChanged();
    if (active) {
        start();
    } else {
        stop();
    }
}

void InteractionCadencePump::componentComplete() {
    QQuickItem::componentComplete();
    if (m_active) start();
}

void InteractionCadencePump::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange) return;
    // A pump that leaves its window never keeps that window drawing.
    stop();
    if (value.window && m_active) start();
}

Clock& InteractionCadencePump::clock() const {
    if (const QQmlEngine* engine = qmlEngine(this)) {
        if (const EngineContext* context = EngineContext::of(*engine)) return context->clock();
    }
    static SystemClock fallback;
    return fallback;
}

void InteractionCadencePump::start() {
    QQuickWindow* shown = window();
    if (running() || !shown) return;
    m_counter.start(clock().uptime());
    m_frameConnection = connect(shown, &QQuickWindow::frameSwapped, this, &InteractionCadencePump::tick);
    Q_EMIT runningChanged();
    shown->update();
}

void InteractionCadencePump::stop() {
    if (!running()) return;
    disconnect(m_frameConnection);
    m_frameConnection = {};
    Q_EMIT runningChanged();
}

void InteractionCadencePump::tick() {
    if (const std::optional<long> rate = m_counter.tick(clock().uptime())) {
        qCInfo(lcPerf, "display link Hz: %ld", *rate);
    }
    if (QQuickWindow* shown = window()) shown->update();
}

}  // namespace qm
