#pragma once

#include <QStringList>

// The phrases the recogniser is told to expect: the product's name, every agent's spoken
// names, the cards' code names and the canvas's own names, and the commands the tools
// answer to said over them. Pure; any thread.
namespace qm::SpokenCommandPhrasesPolicy {

// The product's own name, as written: said to it, never of a card.
QString productName();

// `canvasNames`: the live cards' titles and the workspaces' names, as shown.
QStringList phrases(const QStringList& canvasNames = {});
// The product's name, the agents' names and the canvas's names (the cards' titles, code
// names among them, and the workspaces'), each spelled as the product writes it.
QStringList writtenNames(const QStringList& canvasNames = {});

}  // namespace qm::SpokenCommandPhrasesPolicy
