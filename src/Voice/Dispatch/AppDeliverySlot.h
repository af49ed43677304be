#pragma once

#include <optional>
#include <utility>

#include "DispatchAuthority/Authority/LocalProviderEffectArbiter.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Dispatch/DirectPathSlot.h"
#include "Voice/Dispatch/DirectPathValues.h"

namespace qm {

// The named-app delivery's slot: its task, the turn it serves and its claim on the effect (a
// `DirectPathSlot`), and the turn whose request it accepted as its own. Unlike the other paths
// a delivery whose claim still stands goes on into the next turn. Main thread only.
class AppDeliverySlot {
public:
    using Claim = LocalProviderEffectArbiter::Claim;
    // Whether the request the delivery goes on in is still its own.
    enum class Acceptance { kept, dropped };

    // The delivery serves turn `epoch`, its task still to be made.
    void start(quint64 epoch) { m_slot.markServing(epoch); }
    void serve(quint64 epoch, SharedTask<DirectPathOutcome> task) { m_slot.serve(epoch, std::move(task)); }
    // The delivery takes turn `epoch`'s request as its own, under `claim` on the effect.
    void accept(quint64 epoch, Claim claim) {
        m_acceptedEpoch = epoch;
        m_slot.arbiter().claim = std::move(claim);
    }
    // The same, keeping the claim it holds (a workflow taking the user's answer).
    void accept(quint64 epoch) { m_acceptedEpoch = epoch; }
    // The effect is no longer the delivery's; its task goes on.
    void releaseClaim() { m_slot.arbiter().claim.reset(); }
    // Nor the request.
    void release() {
        releaseClaim();
        m_acceptedEpoch.reset();
    }
    // Cancels the task, keeping it, and forgets its turn, claim and the request it accepted.
    void retire() {
        m_slot.retire();
        m_acceptedEpoch.reset();
    }
    // A new turn `epoch`: a delivery whose claim still stands goes on as the new turn's; on the
    // user's new words a finished one ends, since its receipt was the last request's.
    void advanceTo(quint64 epoch, TurnOpening opening) {
        if (!carryOver(epoch, opening)) retire();
    }
    // The owned workflow keeps the delivery's claim into turn `epoch`.
    void carryInto(quint64 epoch, Acceptance acceptance) {
        if (m_slot.arbiter().claim) m_slot.arbiter().claim->ownerEpoch = epoch;
        m_slot.markServing(epoch);
        if (acceptance == Acceptance::dropped)
            m_acceptedEpoch.reset();
        else if (m_acceptedEpoch)
            m_acceptedEpoch = epoch;
    }
    // A trusted call of turn `epoch` supersedes the task when `cancels`, unless the delivery
    // accepted that turn's request.
    void yieldToTrustedCall(quint64 epoch, bool cancels) {
        if (cancels && m_acceptedEpoch != epoch) cancelServing(epoch);
    }
    // The user's answer to the question asked wins over what the session started on its own.
    void yieldToBoundConfirmation(quint64 epoch) { cancelServing(epoch); }
    void clearRetired() { m_slot.clearRetired(); }

    // The task that holds back the model's call of turn `epoch`; none when the delivery serves
    // another turn or has no task. A trusted call waits only for a delivery that accepted the
    // request.
    std::optional<SharedTask<DirectPathOutcome>> holding(quint64 epoch, bool trusted) const {
        if (trusted && m_acceptedEpoch != epoch) return std::nullopt;
        return m_slot.serves(epoch) ? m_slot.task() : std::nullopt;
    }
    // The delivery running now was claimed by the user's earlier words, not this request's.
    bool carriedAcrossUserWords() const {
        const std::optional<Claim>& claim = m_slot.arbiter().claim;
        return claim && claim->carriedAcrossUserWords;
    }
    bool accepted(quint64 epoch) const { return m_acceptedEpoch == epoch; }
    std::optional<quint64> acceptedEpoch() const { return m_acceptedEpoch; }
    bool serves(quint64 epoch) const { return m_slot.serves(epoch); }
    std::optional<quint64> epoch() const { return m_slot.epoch(); }
    const std::optional<SharedTask<DirectPathOutcome>>& task() const { return m_slot.task(); }
    // Its claim on the effect, which its task writes.
    LocalProviderEffectArbiter& arbiter() { return m_slot.arbiter(); }
    const LocalProviderEffectArbiter& arbiter() const { return m_slot.arbiter(); }

private:
    bool carryOver(quint64 epoch, TurnOpening opening) {
        using Phase = LocalProviderEffectArbiter::Phase;
        std::optional<Claim>& claim = m_slot.arbiter().claim;
        if (!claim || claim->phase == Phase::finishedUnhandled || claim->ownerEpoch != m_slot.epoch()) return false;
        if (opening == TurnOpening::userWords && claim->phase == Phase::finishedHandled) return false;
        if (opening == TurnOpening::userWords) claim->carriedAcrossUserWords = true;
        claim->ownerEpoch = epoch;
        m_slot.markServing(epoch);
        return true;
    }
    void cancelServing(quint64 epoch) {
        if (!m_slot.serves(epoch)) return;
        if (std::optional<SharedTask<DirectPathOutcome>> task = m_slot.task()) task->cancel();
    }

    DirectPathSlot m_slot;
    std::optional<quint64> m_acceptedEpoch;
};

}  // namespace qm
