#pragma once

#include <QString>

#include "Core/AppShell/TypedConversationTranscript.h"

namespace qm {

// The command composer's typed conversation: its draft, the one submission in
// flight, and the transcript of the exchange.
struct TypedConversationState {
    QString draft;
    bool isSubmitting = false;
    bool followsResponses = false;  // the transcript panel follows new responses
    QString lastSubmittedCommand;
    TypedConversationTranscript transcript;

    friend bool operator==(const TypedConversationState&, const TypedConversationState&) = default;
};

}  // namespace qm
