#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "Core/Tools/ToolName.h"

class QJsonObject;

namespace qm {
struct GateBindings;
}

// Whether the user's own words ask for a private read (a terminal screen, the clipboard,
// files, mail, the screen, browser tabs...) and bind its concrete target. Pure: no state, no
// logging; a missing or mistyped argument gives false. Any thread.
namespace qm::IntentAuthority {

// Per tool; a tool without a rule is never authorised. `semanticAuthorityEstablished`: a
// trusted final plan or a bound continuation already stands for the user's request. A blank
// intent authorises nothing, even with semantic authority.
bool explicitlyAuthorizesSensitiveAccess(ToolName tool, const QJsonObject& args, const QString& userIntent,
                                         bool semanticAuthorityEstablished);
// The same, with the call's terminal read from its bindings.
bool explicitlyAuthorizesSensitiveAccess(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                         const QString& userIntent, bool semanticAuthorityEstablished);
bool explicitlyAuthorizesSensitiveAccess(const QString& tool, const QJsonObject& args, const QString& userIntent,
                                         bool semanticAuthorityEstablished);

// How the user's words stand to a read of their own data (the calendar, the clipboard, mail,
// contacts, notes, files, the screen): such a read acts on their words alone, never on the
// voice model's plan, whatever else the turn carries.
enum class PrivateReadAsking : std::uint8_t {
    // The call reads nothing of the user's own, or nothing at all.
    notPrivate,
    asked,
    // The words ask for it under a negation: "don't read my calendar".
    negated,
    notAsked,
};
PrivateReadAsking privateReadAsking(ToolName tool, const QJsonObject& args, const QString& userIntent);

// What a private read reveals and words that ask for it, for the refusal to name: "your
// calendar", "what's on my calendar today". None for a call that reads nothing private.
struct PrivateReadWording {
    QString what;
    QString example;
};
std::optional<PrivateReadWording> privateReadWording(ToolName tool, const QJsonObject& args);

// The terminal a read would read is bound by the words, or, under semantic authority, by an
// exact reference or a complete implicit-read binding.
bool terminalReadTargetIsGrounded(const QJsonObject& args, const QString& intent, bool semanticAuthorityEstablished);
bool terminalReadTargetIsGrounded(const QJsonObject& args, const GateBindings& bound, const QString& intent,
                                  bool semanticAuthorityEstablished);

}  // namespace qm::IntentAuthority
