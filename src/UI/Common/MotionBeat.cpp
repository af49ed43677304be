#include "UI/Common/MotionBeat.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <QQmlEngine>

#include "UI/Common/EngineContext.h"

namespace qm {

// The one timer of an engine's beats, made when a beat first runs there and kept with the
// engine; it runs only while some beat does.
class MotionBeatTicker final : public QObject {
public:
    MotionBeatTicker(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock), m_epoch(clock.uptime()) {
        setObjectName(kName);
    }
    ~MotionBeatTicker() override { stop(); }
    MotionBeatTicker(const MotionBeatTicker&) = delete;
    MotionBeatTicker& operator=(const MotionBeatTicker&) = delete;

    static MotionBeatTicker* of(QQmlEngine& engine) {
        // Found by its name: a class without a meta-object of its own cannot be asked for.
        if (auto* found = engine.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly))
            return static_cast<MotionBeatTicker*>(found);
        const EngineContext* context = EngineContext::of(engine);
        return new MotionBeatTicker(context ? context->clock() : Clock::system(), &engine);
    }

    double elapsed() const { return std::chrono::duration<double, std::milli>(m_clock.uptime() - m_epoch).count(); }

    void add(MotionBeat* beat) {
        if (std::ranges::find(m_beats, beat) == m_beats.end()) m_beats.push_back(beat);
        if (m_timer == 0) schedule();
    }
    void remove(MotionBeat* beat) {
        std::erase(m_beats, beat);
        if (m_beats.empty()) stop();
    }

private:
    // On the clock's own tenths of a second rather than a tenth after the last beat: other
    // paced work (a chat's streamed text) falls on the same moments and shares their frame.
    void schedule() {
        const Nanoseconds wait = MotionBeat::interval - m_clock.uptime() % MotionBeat::interval;
        m_timer = m_clock.schedule(wait, [this] {
            m_timer = 0;
            tick();
        });
    }
    void stop() {
        if (m_timer != 0) m_clock.cancel(m_timer);
        m_timer = 0;
    }
    void tick() {
        const double now = elapsed();
        // A beat may stop another as it moves: each is looked up again.
        const std::vector<MotionBeat*> beats = m_beats;
        for (MotionBeat* beat : beats)
            if (std::ranges::find(m_beats, beat) != m_beats.end()) beat->beat(now);
        if (!m_beats.empty() && m_timer == 0) schedule();
    }

    static inline const QString kName = QStringLiteral("qmMotionBeatTicker");
    Clock& m_clock;
    Nanoseconds m_epoch;
    std::vector<MotionBeat*> m_beats;
    TimerId m_timer = 0;
};

MotionBeat::MotionBeat(QObject* parent) : QObject(parent) {}

MotionBeat::~MotionBeat() {
    if (m_ticker) m_ticker->remove(this);
}

void MotionBeat::setRunning(bool running) {
    if (running == m_running) return;
    m_running = running;
    follow();
    Q_EMIT runningChanged();
}

void MotionBeat::componentComplete() {
    m_complete = true;
    follow();
}

void MotionBeat::follow() {
    if (!m_complete) return;
    if (!m_running) {
        if (m_ticker) m_ticker->remove(this);
        return;
    }
    if (!m_ticker) {
        QQmlEngine* engine = qmlEngine(this);
        if (!engine) return;
        m_ticker = MotionBeatTicker::of(*engine);
    }
    m_ticker->add(this);
    // A motion that starts goes on from the engine's moment, in step with the others.
    beat(m_ticker->elapsed());
}

void MotionBeat::beat(double elapsed) {
    if (elapsed == m_elapsed) return;
    m_elapsed = elapsed;
    Q_EMIT elapsedChanged();
}

}  // namespace qm
