#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "Orchestrator/Authority/ExplicitMediaRoutingDecision.h"

class QJsonObject;

// Putting text into an application the user named ("paste this into Slack and send it"):
// which application the words name as the destination, whether they ask to submit, and the
// rewrite of a generic clipboard or typing call into the dedicated delivery. Pure; any thread.
namespace qm::IntentAuthority {

// A clipboard, typing or app-delivery call whose governing words name one application as
// the destination becomes the app delivery for it; every other call goes on unchanged.
// Never rejects.
ExplicitMediaRoutingDecision routeExplicitNamedAppDelivery(ToolName tool, const QJsonObject& args,
                                                           const QString& userIntent);
// The same for the model's own name and arguments, resolved here.
ExplicitMediaRoutingDecision routeExplicitNamedAppDelivery(const QString& name, const QJsonObject& args,
                                                           const QString& userIntent);

// The one application a text names as the destination of a delivery; none for no mention
// or for mentions of more than one application.
std::optional<QString> explicitNamedAppDeliveryTarget(const QString& text);

// True: submit (press Return after); false: do not; none: the words do not say.
std::optional<bool> userWordsRequestSubmission(const QString& typing, const QString& userIntent);
std::optional<bool> userWordsRequestSubmission(const QStringList& governingWords);

// The governing words of a delivery hold words beyond the delivery's own vocabulary, the
// target's name and an explicit context.
bool namedAppDeliveryHasUnboundContext(const QJsonObject& args, const QString& userIntent);

}  // namespace qm::IntentAuthority
