#include "Terminal/Sessions/Delivery/TerminalDeliveryTicket.h"

#include <utility>

namespace qm {

struct TerminalDeliveryTicket::Shared {
    State state = State::queued;
    std::optional<TerminalDeliveryError> error;
    std::function<void(const TerminalDeliveryTicket&)> handler;
};

TerminalDeliveryTicket::TerminalDeliveryTicket() : m_shared(std::make_shared<Shared>()) {}

TerminalDeliveryTicket::State TerminalDeliveryTicket::state() const { return m_shared->state; }

const std::optional<TerminalDeliveryError>& TerminalDeliveryTicket::error() const { return m_shared->error; }

void TerminalDeliveryTicket::whenFinished(std::function<void(const TerminalDeliveryTicket&)> handler) {
    if (!handler) return;
    if (isFinished()) {
        handler(*this);
        return;
    }
    m_shared->handler = std::move(handler);
}

bool TerminalDeliveryTicket::isAwaited() const { return static_cast<bool>(m_shared->handler); }

bool TerminalDeliveryTicket::finishWritten() const { return finish(State::written, std::nullopt); }

bool TerminalDeliveryTicket::finishCancelled() const { return finish(State::cancelled, std::nullopt); }

bool TerminalDeliveryTicket::finishFailed(TerminalDeliveryError error) const {
    return finish(State::failed, std::move(error));
}

bool TerminalDeliveryTicket::finish(State state, std::optional<TerminalDeliveryError> error) const {
    if (isFinished()) return false;
    m_shared->state = state;
    m_shared->error = std::move(error);
    // Taken out first: the handler may drop the last other copy or ask again.
    const auto handler = std::exchange(m_shared->handler, nullptr);
    const TerminalDeliveryTicket self = *this;
    if (handler) handler(self);
    return true;
}

}  // namespace qm
