#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

// Short spatial descriptions of terminal cards ("leftmost of 3", "2nd from top of 4",
// "only visible terminal") from their centres on the canvas, so that the user and
// the voice model can name a terminal by where it stands. Pure.
namespace qm::TerminalSpatialReferencePolicy {

// A card's centre in canvas coordinates; y grows downward.
struct Center {
    QUuid id;
    double x = 0;
    double y = 0;
};

struct CategorizedTerminal {
    QUuid id;
    double x = 0;
    double y = 0;
    // False only for the plain shell.
    bool isCodingAgent = false;
};

// One label per centre: the cards are read left to right when they spread at least
// as far across as down, else top to bottom; ties in the coordinate go by the other
// coordinate, then by the identifiers' upper-case text. Empty for no centres.
QHash<QUuid, QString> descriptors(const QList<Center>& centers);

// One description per terminal: its place among all terminals, then its place among
// the coding agents or that it is a plain shell, joined with "; ". Identifiers are
// unique in the input.
QHash<QUuid, QString> categorizedDescriptors(const QList<CategorizedTerminal>& terminals);

}  // namespace qm::TerminalSpatialReferencePolicy
