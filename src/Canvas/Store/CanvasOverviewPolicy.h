#pragma once

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QUuid>

namespace qm {

class CanvasStore;

// The voice model's description of a canvas.
namespace CanvasOverviewPolicy {

// One object per card in card order with snake-case keys (what each card is, its title,
// agent, focus, place among the terminals, composer and a native chat's pending
// questions). Its keys and values are a contract with the voice model.
QJsonArray overview(const CanvasStore& canvas);
// Where each terminal card stands among the terminals (and among the coding agents), by
// session id; one entry per terminal card.
QHash<QUuid, QString> terminalSpatialDescriptors(const CanvasStore& canvas);

}  // namespace CanvasOverviewPolicy

}  // namespace qm
