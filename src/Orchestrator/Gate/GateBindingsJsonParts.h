#pragma once

#include <QJsonObject>
#include <QStringList>

#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/GateBindingsJsonValues.h"

// The keyed form of each family of targets, one file per family beside GateBindingsJson.cpp,
// which calls them from `read`, `writeHandlerFacing` and `withoutBoundKeys`.
namespace qm::GateBindingsJson::Parts {

// The visual point, keyboard target, menu path, computer-control task, the screen-grounding
// mark and the direct scroll (GateBindingsJsonScreen.cpp).
void readScreenTargets(const BoundArgs& args, GateBindings& bindings);
void writeScreenTargets(QJsonObject& args, const GateBindings& bindings);
const QStringList& screenTargetKeys();

// The browser page, link and page element (GateBindingsJsonBrowser.cpp).
void readBrowserTargets(const BoundArgs& args, GateBindings& bindings);
void writeBrowserTargets(QJsonObject& args, const GateBindings& bindings);
const QStringList& browserTargetKeys();

// The local file or folder (GateBindingsJsonFiles.cpp).
void readFileTarget(const BoundArgs& args, GateBindings& bindings);
void writeFileTarget(QJsonObject& args, const GateBindings& bindings);
const QStringList& fileTargetKeys();

}  // namespace qm::GateBindingsJson::Parts
