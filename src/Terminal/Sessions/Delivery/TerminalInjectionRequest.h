#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "Terminal/Sessions/Delivery/TerminalInjectionComposerRequirement.h"

namespace qm {

class EffectCancellationToken;

// One prompt for a session to write; the expected draft identity is what a draft
// requirement checks the composer against.
struct TerminalInjectionRequest {
    QString prompt;
    bool submit = false;
    TerminalInjectionComposerRequirement composerRequirement = TerminalInjectionComposerRequirement::empty;
    std::optional<QString> expectedDraftIdentity;
    // A draft insertion without submit may pass while the prompt-cycle gate waits.
    bool allowsPromptCycleDraftInsertion = false;
    // The caller's model check judged the composer empty.
    bool cognitionConfirmedEmpty = false;
    std::shared_ptr<EffectCancellationToken> cancellationToken;
    // Refuse instead of queueing.
    bool rejectIfNotImmediatelyDeliverable = false;
    // False: a live agent is written to at once, without the composer checks.
    bool awaitsReadyComposer = true;
};

}  // namespace qm
