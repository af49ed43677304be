#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "Core/Tools/ToolName.h"

// On what authority one call of a voice tool batch stands: which of the user's words
// speak for it, whether untrusted content taints it, whether it carries a provider
// envelope, and whether that authority counts as trusted. Nothing here refuses a call;
// the later stages judge a legacy call on its own text. Pure; any thread.
namespace qm::CallSemanticAuthority {

// Everything the decision reads, captured by the batch or read from the session when the
// call reaches this stage.
struct Inputs {
    std::optional<ToolName> tool;  // the call's tool; none for a name that reaches no tool
    QString providerName;          // the name the model sent (logged)
    QJsonObject providerArgs;
    std::optional<QString> providerCallID;
    std::optional<QString> executionAuthority;
    bool linkSelectionAuthorized = false;
    QString snapshotText;
    bool snapshotIsFinal = false;
    bool batchUntrusted = false;
    QString effectEvidence;  // the batch's provider effect evidence, empty when none
    QString conversationID;
    quint64 authorityEpoch = 0;
    std::optional<quint64> providerEchoSuspectEpoch;
    quint64 locallyWitnessedAuthorityEpoch = 0;
    bool latestUserIntentIsFinal = false;
};

enum class Outcome { trusted, envelopeUnderTaint, legacy };

struct Decision {
    bool callContainsUntrustedContent = false;
    // The provider's own transcript, when it may stand in for the user's words.
    std::optional<QString> providerEvidenceText;
    // The user's words the call stands on; none for a call without local authority.
    std::optional<QString> callAuthorityText;
    bool hasProviderEnvelope = false;
    bool authorityIsTrusted = false;
    bool envelopeUnderTaint = false;
    bool groundedEnvelopeUnderTaint = false;
    Outcome outcome = Outcome::legacy;
    QString detail;  // trusted: the source; legacy: the reason; envelope under taint: empty

    bool operator==(const Decision&) const = default;
};

Decision decide(const Inputs& inputs);

// The decision's one line for the voice log, at info level.
// The provider name and "action" come from the model: each is cut to 64 characters and
// its quotes, backslashes and control characters escaped, so no line can be forged.
QString logLine(const Inputs& inputs, const Decision& decision);

// `text` when `preferText` holds and it is not blank; else `fallback` when present; else
// `text` when not blank; else none. A text that is used is returned untrimmed.
std::optional<QString> firstNonEmptyIntentText(const QString& text, bool preferText,
                                               const std::optional<QString>& fallback);

}  // namespace qm::CallSemanticAuthority
