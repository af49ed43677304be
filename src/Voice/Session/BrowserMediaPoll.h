#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// The voice session's watch on the canvas's browser cards: from the session's start to
// its end, every 1.5 s, it asks whether any page plays audible media, one question at a
// time, and keeps the last answer. Main thread only; owned by the session's speech.
class BrowserMediaPoll final : public QObject {
    Q_OBJECT
public:
    struct Queries {
        // Whether the voice session still runs; an answer that arrives after it ended is dropped.
        std::function<bool()> sessionActive;
        // Whether any browser card plays audible media; without it nothing is asked.
        std::function<QCoro::Task<bool>()> anyBrowserAudioPlaying;
        // Runs after each answer is kept.
        std::function<void()> polled;
    };

    static constexpr std::chrono::milliseconds interval{1500};

    BrowserMediaPoll(Clock& clock, Queries queries, QObject* parent = nullptr);

    // Starts polling afresh; a poll of an earlier run that is still out is dropped.
    void start();
    // Stops polling and forgets the last answer.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // A browser card played audible media at the last poll.
    bool externalMediaActive() const { return m_externalMediaActive; }
    bool pollInFlight() const { return m_pollInFlight; }

private:
    void tick();
    static QCoro::Task<> poll(QPointer<BrowserMediaPoll> self, std::uint64_t run);

    Queries m_queries;
    ScopedTimer m_timer;
    std::uint64_t m_run = 0;
    bool m_pollInFlight = false;
    bool m_externalMediaActive = false;
};

}  // namespace qm
