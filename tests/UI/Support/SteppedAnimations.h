#pragma once

#include <algorithm>
#include <chrono>

#include <QAnimationDriver>

namespace qm::test {

// Qt's animation clock, moved only by the test, in frames as a display would move it so that
// curves are sampled along the way. Like a display's driver it counts from its own start: Qt
// stops the driver when no animation runs, and an animation started after that begins at once
// rather than at the time the test has stepped so far.
class SteppedAnimations final : public QAnimationDriver {
public:
    SteppedAnimations() {
        QObject::connect(this, &QAnimationDriver::started, this, [this] { m_startedAt = m_elapsed; });
        install();
    }
    ~SteppedAnimations() override { uninstall(); }

    void step(std::chrono::milliseconds by) {
        using namespace std::chrono_literals;
        for (std::chrono::milliseconds done{0}; done < by; done += 16ms) {
            m_elapsed += std::min<qint64>(16, (by - done).count());
            advance();
        }
    }
    qint64 elapsed() const override { return m_elapsed - m_startedAt; }

private:
    qint64 m_elapsed = 0;
    qint64 m_startedAt = 0;
};

}  // namespace qm::test
