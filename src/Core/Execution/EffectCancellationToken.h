#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace qm {

// The cancellation handle of one tool call's side effects, shared (by shared_ptr)
// between the caller, the handler and any worker thread. Cancelling keeps effects
// that have not started from starting; it never interrupts one that has.
class EffectCancellationToken final {
public:
    EffectCancellationToken() = default;
    EffectCancellationToken(const EffectCancellationToken&) = delete;
    EffectCancellationToken& operator=(const EffectCancellationToken&) = delete;

    bool isCancelled() const;
    // Returns at once; effects already running finish.
    void cancel();

    // Runs `effect` on the calling thread unless the token is already cancelled.
    // The check and the start are one decision; the lock is not held while the
    // effect runs, so it may read or cancel this same token.
    template <typename Effect>
    bool performIfActive(Effect&& effect) {
        if (!admit()) return false;
        InFlight guard{*this};
        std::forward<Effect>(effect)();
        return true;
    }

    // As performIfActive, for an effect with a result: no value when the effect was
    // not run, so an effect that answered false is told from one that never ran.
    // An exception thrown by the effect reaches the caller.
    template <typename Effect, typename Value = std::invoke_result_t<Effect>>
    std::optional<Value> performIfActiveReturning(Effect&& effect) {
        if (!admit()) return std::nullopt;
        InFlight guard{*this};
        return std::optional<Value>(std::forward<Effect>(effect)());
    }

    // Effects of this token running right now.
    std::int64_t commitsInFlight() const;

    // The realtime connection of the voice call the token belongs to: what the call sends
    // the model goes to that connection only. Set once, before the token is handed on.
    void setConnectionGeneration(std::optional<std::int64_t> generation) { m_connectionGeneration = generation; }
    std::optional<std::int64_t> connectionGeneration() const { return m_connectionGeneration; }

private:
    struct InFlight {
        EffectCancellationToken& token;
        ~InFlight() { token.leave(); }
    };

    bool admit();
    void leave();

    mutable std::mutex m_lock;
    bool m_cancelled = false;
    std::int64_t m_commitsInFlight = 0;
    std::optional<std::int64_t> m_connectionGeneration;
};

using EffectCancellationTokenPtr = std::shared_ptr<EffectCancellationToken>;

}  // namespace qm
