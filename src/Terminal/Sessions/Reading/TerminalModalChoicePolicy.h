#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"

namespace qm {

// A choice an agent's own screen holds up: numbered options, one under its selection
// cursor, and the words above them that ask. Typed text or a Return would answer it.
struct TerminalModalChoice {
    QString question;     // the screen's own words, empty when none stand above the options
    QStringList options;  // each option's text without its number, in the screen's order
    int selected = 0;     // index into `options` of the one under the cursor

    bool operator==(const TerminalModalChoice&) const = default;
};

// Finds such a choice on an agent's screen. Pure; any thread.
namespace TerminalModalChoicePolicy {

// The choice among `rows` (the visible rows, top first, with the composer's own cells
// blanked where the session knows them): a run of at least two options numbered from 1
// without a gap, exactly one of them marked by a cursor glyph. None when no run holds.
std::optional<TerminalModalChoice> read(const QStringList& rows);

// The sentence the card's attention line, the delivery's refusal and the model are given:
// what the agent asks and its options, to be relayed to the user.
QString reason(AgentKind agent, const TerminalModalChoice& choice);

}  // namespace TerminalModalChoicePolicy

}  // namespace qm
