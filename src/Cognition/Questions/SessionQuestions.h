#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "Cognition/Questions/QuestionRequest.h"
#include "Cognition/Questions/ReceiptLanguageDecision.h"
#include "Cognition/Questions/VoiceSessionDeactivationSemanticMode.h"
#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "DispatchAuthority/Authority/GenericBrowserReferenceSemanticProposal.h"

namespace qm {

// Whether to switch to a workspace that local rules pinned by its spoken name.
struct PinnedWorkspaceSwitchSemanticProposal {
    // The workspace switch tool's wire name, or "none", as answered.
    QString mode;
    QString confidence;

    friend bool operator==(const PinnedWorkspaceSwitchSemanticProposal&,
                           const PinnedWorkspaceSwitchSemanticProposal&) = default;
};

struct VoiceSessionDeactivationSemanticProposal {
    VoiceSessionDeactivationSemanticMode mode = VoiceSessionDeactivationSemanticMode::ambiguous;
    QString confidence;

    friend bool operator==(const VoiceSessionDeactivationSemanticProposal&,
                           const VoiceSessionDeactivationSemanticProposal&) = default;
};

// Questions that classify one finished utterance before a local voice path acts
// on it: a pinned workspace switch, the generic browser, ending or interrupting
// the voice session, opening a numbered link, and the receipt language. The
// utterance goes in verbatim. Pure; any thread.
namespace SessionQuestions {

QuestionRequest pinnedWorkspaceSwitch(const QString& utterance, const QString& workspaceName);
QuestionRequest genericBrowserReference(const QString& utterance);
QuestionRequest voiceSessionDeactivation(const QString& utterance);
QuestionRequest browserLinkSelection(const QString& utterance);
// None (ask nothing) for an empty text; white space is not trimmed.
std::optional<QuestionRequest> receiptLanguage(const QString& userText,
                                               const std::optional<QString>& persistentLanguage);

std::optional<PinnedWorkspaceSwitchSemanticProposal> readPinnedWorkspaceSwitch(const QJsonObject& answer);
std::optional<GenericBrowserReferenceSemanticProposal> readGenericBrowserReference(const QJsonObject& answer);
std::optional<VoiceSessionDeactivationSemanticProposal> readVoiceSessionDeactivation(const QJsonObject& answer);
// The number must be a finite number from 0 to 40 (a fraction truncated).
std::optional<BrowserLinkSelectionSemanticProposal> readBrowserLinkSelection(const QJsonObject& answer);

}  // namespace SessionQuestions

}  // namespace qm
