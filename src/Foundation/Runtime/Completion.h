#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace qm {

// A result one coroutine awaits and one producer hands over, once: later values are
// dropped. Held by shared pointer so that whichever side finishes last frees it. Main
// thread: the waiting coroutine resumes inside `complete`.
template <typename T>
class Completion {
public:
    void complete(T value) {
        if (m_value) return;
        m_value = std::move(value);
        if (const auto waiting = std::exchange(m_handle, {})) waiting.resume();
    }

    struct Awaiter {
        std::shared_ptr<Completion> completion;
        bool await_ready() const noexcept { return completion->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { completion->m_handle = waiting; }
        T await_resume() const { return *completion->m_value; }
    };

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_handle;
};

}  // namespace qm
