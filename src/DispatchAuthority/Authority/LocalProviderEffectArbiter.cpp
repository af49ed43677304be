#include "DispatchAuthority/Authority/LocalProviderEffectArbiter.h"

namespace qm {

namespace {

bool isLive(const std::optional<LocalProviderEffectArbiter::Claim>& claim) {
    return claim && claim->phase != LocalProviderEffectArbiter::Phase::finishedUnhandled;
}

}  // namespace

bool LocalProviderEffectArbiter::providerReasserts(const QString& signature) const {
    return isLive(claim) && claim->signature == signature;
}

bool LocalProviderEffectArbiter::retainsLocalEffect(std::optional<quint64> epoch) const {
    return isLive(claim) && (!epoch || *epoch == claim->ownerEpoch);
}

bool LocalProviderEffectArbiter::coordinatesProvider(const QString& signature, quint64 epoch) const {
    return isLive(claim) && claim->ownerEpoch == epoch && claim->signature == signature;
}

std::optional<quint64> LocalProviderEffectArbiter::finish(const QString& callID, bool handled) {
    if (!claim || claim->callID != callID) return std::nullopt;
    claim->phase = handled ? Phase::finishedHandled : Phase::finishedUnhandled;
    return claim->ownerEpoch;
}

bool LocalProviderEffectArbiter::shouldCancelLocalEffect(const QString& callID, bool environmentIsValid,
                                                         bool taskIsCancelled) const {
    if (!environmentIsValid) return true;
    if (!claim) return true;
    if (claim->callID != callID) return true;
    if (!taskIsCancelled) return false;
    switch (claim->phase) {
    case Phase::running:
    case Phase::finishedUnhandled: return true;
    case Phase::committed:
    case Phase::finishedHandled: return false;
    }
    return true;
}

}  // namespace qm
