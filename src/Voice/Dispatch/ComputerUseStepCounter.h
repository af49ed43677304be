#pragma once

#include <optional>

#include <QtGlobal>

namespace qm {

// The step number computer use shows the user: counted afresh in each turn, and moved on only
// when a step's progress was shown, whether the model's call or the workflow's local step took
// it. Main thread only; owned with the session's tool calls.
class ComputerUseStepCounter {
public:
    // The number the next step of turn `epoch` shows.
    int next(quint64 epoch) {
        if (m_epoch != epoch) {
            m_epoch = epoch;
            m_shown = 0;
        }
        return m_shown + 1;
    }
    void shown(int step) { m_shown = step; }
    void reset() {
        m_epoch.reset();
        m_shown = 0;
    }

private:
    std::optional<quint64> m_epoch;
    int m_shown = 0;
};

}  // namespace qm
