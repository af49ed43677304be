#pragma once

#include <QString>

#include "Orchestrator/Authority/ExplicitMediaRoutingDecision.h"

class QJsonObject;

// Which browser the user's words name (Safari, Chrome, or the canvas browser card) and the
// hold this gives over a browser call of the voice model. Pure; any thread.
namespace qm::IntentAuthority {

// Keeps a browser call (facade or internal name) on the surface the words name: an open
// request moves to that surface's tool, only http(s) addresses go to an external browser, and
// a read or control action is never moved silently to another surface; words naming two
// surfaces reject. Every other call, and a browser call when no surface is named, goes on
// resolved and unchanged.
ExplicitMediaRoutingDecision routeExplicitBrowserSurface(ToolName tool, const QJsonObject& args,
                                                         const QString& userIntent);
// The same for the model's own name and arguments, resolved here.
ExplicitMediaRoutingDecision routeExplicitBrowserSurface(const QString& name, const QJsonObject& args,
                                                         const QString& userIntent);

}  // namespace qm::IntentAuthority
