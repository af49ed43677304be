#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Terminal/Sessions/Delivery/TerminalDeliveryError.h"

namespace qm {

// The one outcome of a prompt handed to a terminal session. It starts queued and
// ends exactly once: written, cancelled (its token fired before anything was
// written) or failed with the reason. Copies share that outcome, so the session,
// its queue and the caller all read the same one. Main thread only.
class TerminalDeliveryTicket {
public:
    enum class State { queued, written, cancelled, failed };

    TerminalDeliveryTicket();

    State state() const;
    bool isFinished() const { return state() != State::queued; }
    // Written, or still waiting its turn; false once it ended unwritten.
    bool isAccepted() const { return state() == State::queued || state() == State::written; }
    // Set once the state is failed.
    const std::optional<TerminalDeliveryError>& error() const;
    // The copy shares this ticket's outcome.
    bool isSameDelivery(const TerminalDeliveryTicket& other) const { return m_shared == other.m_shared; }

    // Called once with the ended ticket; at once when it already ended. Another
    // call replaces a handler that has not run yet.
    void whenFinished(std::function<void(const TerminalDeliveryTicket&)> handler);
    // Whether a handler waits for the end: a failure nobody waits for is the
    // session's to show.
    bool isAwaited() const;

    // For the session and its queue; any copy may end the shared outcome. The
    // first end wins; each returns false when the delivery had already ended.
    bool finishWritten() const;
    bool finishCancelled() const;
    bool finishFailed(TerminalDeliveryError error) const;

private:
    struct Shared;
    bool finish(State state, std::optional<TerminalDeliveryError> error) const;

    std::shared_ptr<Shared> m_shared;
};

}  // namespace qm
