#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

namespace qm {

// Who owns one kind of local effect in the current epoch, so that a model tool
// call asking for the same effect is joined or dropped instead of run twice.
// The voice session holds one per kind of local fast path, on the main thread.
struct LocalProviderEffectArbiter {
    enum class Phase { running, committed, finishedHandled, finishedUnhandled };

    struct Claim {
        QString callID;
        // Compared for exact equality with the signature of a model call's arguments.
        QString signature;
        QString authorityText;
        quint64 ownerEpoch = 0;
        Phase phase = Phase::running;
        // Still running when the user's new words opened the owner's request: the new request
        // waits for its end but is never answered from it.
        bool carriedAcrossUserWords = false;

        friend bool operator==(const Claim&, const Claim&) = default;
    };

    std::optional<Claim> claim;

    // The model asks for exactly the live local effect.
    bool providerReasserts(const QString& signature) const;
    // A live claim of that epoch, or of any epoch when none is given.
    bool retainsLocalEffect(std::optional<quint64> epoch) const;
    // The model's call is the live local effect of the same epoch: await it.
    bool coordinatesProvider(const QString& signature, quint64 epoch) const;
    // Ends the claim of that call; returns its owner epoch, none for another call.
    std::optional<quint64> finish(const QString& callID, bool handled);
    // A cancelled task never undoes an effect that already committed.
    bool shouldCancelLocalEffect(const QString& callID, bool environmentIsValid, bool taskIsCancelled) const;

    friend bool operator==(const LocalProviderEffectArbiter&, const LocalProviderEffectArbiter&) = default;
};

}  // namespace qm
