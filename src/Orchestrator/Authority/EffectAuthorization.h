#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"

class QJsonObject;

namespace qm {
struct GateBindings;
}

// Whether the user's own final words authorise one effect with these arguments: one rule
// per internal tool name, over the same word and binding tests as the other authority
// decisions. Pure: no state, no logging; every unreadable argument gives false. Any thread.
namespace qm::IntentAuthority {

// `sensitiveAccessAlreadyAuthorized`: the sensitive-access decision for this very call.
// `semanticAuthorityEstablished`: a trusted final plan already carries the call. `now`
// reads spoken dates ("tomorrow at 3") in the system time zone. A tool without a rule is
// never authorised.
bool explicitlyAuthorizesEffect(ToolName tool, const QJsonObject& args, const QString& userIntent,
                                const QStringList& recentUserIntents, bool sensitiveAccessAlreadyAuthorized,
                                bool semanticAuthorityEstablished, const QDateTime& now);
// The same, with the call's terminal read from its bindings.
bool explicitlyAuthorizesEffect(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                const QString& userIntent, const QStringList& recentUserIntents,
                                bool sensitiveAccessAlreadyAuthorized, bool semanticAuthorityEstablished,
                                const QDateTime& now);
// The same for a name as written on the wire; a name that is no tool is never authorised.
bool explicitlyAuthorizesEffect(const QString& tool, const QJsonObject& args, const QString& userIntent,
                                const QStringList& recentUserIntents, bool sensitiveAccessAlreadyAuthorized,
                                bool semanticAuthorityEstablished, const QDateTime& now);

// Whether a tool has an effect rule at all.
bool hasEffectRule(ToolName tool);

}  // namespace qm::IntentAuthority
