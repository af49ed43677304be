#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

#include "Core/Tools/ToolName.h"

class QJsonObject;

namespace qm {
struct GateBindings;
struct ToolExecutionContext;
}  // namespace qm

// The one place the gate asks whether the user's own final words authorise a call with its
// bound arguments, and with what sentence it is refused. Gathers the other authority
// decisions in a fixed order. Pure: no state, never logs the words, a payload or a denial;
// any thread.
namespace qm::IntentAuthority {

// Every sentence a denial can be; the voice model receives exactly one of them.
enum class Denial : std::uint8_t {
    backgroundAgentNeedsDirectRequest,
    backgroundAgentDeniedApp,
    backgroundAgentNeedsGoalAndApps,
    unchangedDraftAddedText,
    deliveryMissingSubmit,
    shellCommandMissing,
    shellCommandHiddenCharacters,
    windowActionUnsupported,
    terminalCloseScopeUnsupported,
    codingAgentProviderUnsupported,
    plainShellNeedsTerminalScope,
    typingTargetUnbound,
    browserControlUnbound,
    captureAndAttachUnbound,
    appConversationPayloadChanged,
    typingConversationPayloadChanged,
    terminalConversationPayloadChanged,
    privateDataTargetUnbound,
    actionMixedWithToolContent,
    deliveryFromToolOutput,
    explicitlyNegated,
    questionOrExample,
    privateDataAccessUnbound,
    privateReadNotAsked,
    memoryNeedsDirectRequest,
    actionSuggestedByContent,
    actionAndDestinationUnbound,
    settingNotNamed,
    wordsTooLongToCheck,
    notHeardClearly,
};

// The most characters of any one text of the user's words the gate reads for a call. Far above a spoken
// or typed request: past it the words authorise nothing, since reading them costs the
// main thread in proportion and a cut could drop the very words that narrow them.
inline constexpr qsizetype maximumAuthorityCharacters = 20'000;

// Whether some text of the user's words in `context` is longer than the gate reads.
bool wordsTooLongToCheck(const ToolExecutionContext& context);

// The sentence; `appName` fills the one that names a denied application, `first` and
// `second` the private data a refusal names and the words that would ask for it.
QString denialMessage(Denial denial, const QString& first = {}, const QString& second = {});

// None when the call is authorised; otherwise one sentence of `denialMessage`. `now` reads
// spoken dates in the system time zone.
std::optional<QString> authorizationDenial(ToolName name, const QJsonObject& args, const ToolExecutionContext& context,
                                           const QDateTime& now);
// The same, with what the gate bound the call to read from its bindings.
std::optional<QString> authorizationDenial(ToolName name, const QJsonObject& args, const GateBindings& bound,
                                           const ToolExecutionContext& context, const QDateTime& now);

// The first other transcript of the utterance under which the call alone is authorised; none
// when there is no such transcript, the context carries outside content or the words heard
// here said not to.
std::optional<QString> alternateTranscriptAuthority(ToolName name, const QJsonObject& args,
                                                    const ToolExecutionContext& context, const QDateTime& now);
std::optional<QString> alternateTranscriptAuthority(ToolName name, const QJsonObject& args, const GateBindings& bound,
                                                    const ToolExecutionContext& context, const QDateTime& now);

}  // namespace qm::IntentAuthority
