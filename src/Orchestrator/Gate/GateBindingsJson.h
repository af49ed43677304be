#pragma once

#include <QJsonObject>

#include "Orchestrator/Gate/GateBindings.h"

// The one translation between the gate's bindings and their "_" argument keys.
namespace qm::GateBindingsJson {

// The text a payload boundary is recorded and reported by.
QString rawValue(PayloadBoundaryKind kind);

// The bindings the keys describe; a key of the wrong type reads as absent, as the rules that
// read the keys take it.
GateBindings read(const QJsonObject& args);
// The same for the keyed forms of the authority rules: their callers mark a payload boundary
// with free text, so any value under its key counts as a boundary there.
GateBindings readForRules(const QJsonObject& args);
// Every binding under its key: the arguments the ledger records and the rules read.
void writeAll(QJsonObject& args, const GateBindings& bindings);
// Only the keys a handler or the router's pre-handler checks read.
void writeHandlerFacing(QJsonObject& args, const GateBindings& bindings);
// The arguments with the screen, typing and computer-control bindings under their keys, for
// the rules that read those targets from the arguments.
QJsonObject withScreenBindings(QJsonObject args, const GateBindings& bindings);
// The same with the browser's card, page, link and element too: what the word rules read.
QJsonObject withTargetBindings(QJsonObject args, const GateBindings& bindings);
// The arguments without any key a binding owns.
QJsonObject withoutBoundKeys(QJsonObject args);

}  // namespace qm::GateBindingsJson
