#pragma once

#include <QString>

#include "Core/AppShell/TypedConversationTranscript.h"

namespace qm {

// The command composer's typed conversation: its draft, the one submission in
// flight, the last command the voice session accepted (empty for none) and the
// history of the exchange.
struct TypedConversationState {
    QString draft;
    bool isSubmitting = false;
    QString lastSubmittedCommand;
    TypedConversationTranscript transcript;

    friend bool operator==(const TypedConversationState&, const TypedConversationState&) = default;
};

}  // namespace qm
