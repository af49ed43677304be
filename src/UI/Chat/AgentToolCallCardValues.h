#pragma once

#include <QString>
#include <QStringView>
#include <QVariantMap>

#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "UI/Chat/AgentChatBlockViewState.h"

namespace qm {

// What the card of one tool call shows, worked out once per change of the call: its
// header, statistic, status, body and diff. Colours are named by their Theme names, so the
// card only looks them up. Pure; main thread (it reads the locale).
namespace AgentToolCallCardValues {

// A collapsed diff shows this many of its lines.
inline constexpr qsizetype diffCollapsedLines = 14;

struct DiffCounts {
    qsizetype added = 0;
    qsizetype removed = 0;
    friend bool operator==(const DiffCounts&, const DiffCounts&) = default;
};

// One line of a drawn diff: its text behind a uniform marker column, its ink, and the
// tint behind its row (empty for none).
struct DiffRow {
    QString text;
    QString colour;
    QString tint;
    friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

// Added and removed lines of a unified diff, its file headers left out.
DiffCounts diffCounts(QStringView diff);
// How one raw line of a diff is drawn; the marker is read from the raw line, and a
// carriage return ending the line is no part of it.
DiffRow diffRow(QStringView line);
// Lines of an output as a reader counts them: one more than its line ends, a carriage
// return and line feed pair being one line end.
qsizetype lineCount(QStringView output);
// The status word of a call, with the time a finished call took.
QString statusText(const AgentToolCall& call);
// Whether the card has a body to open.
bool canExpand(const AgentToolCall& call);

// The card's values:
//   symbol, kindLabel, title, statistic (list of {text, colour}), statusText, statusColour,
//   dotColour, throbbing, canExpand, expanded, accessibleLabel, tooltip, selected,
//   titleEmphasized, detail, detailEmphasized, showsDiff, showsOutput, output,
//   outputFull, outputDrawn, outputTotal, outputRemaining, outputShowMoreLabel,
//   outputEmphasized, locations, locationsEmphasized, diff (see diffValues).
QVariantMap values(const AgentToolCall& call, const AgentChatBlockViewState& state,
                   const AgentChatBlockContext& context);
// The diff view's values: rows (list of {text, colour, tint}), lineCount, lineToggle
// ("" when there is none), remaining, showMoreLabel ("" when no more is offered),
// fullText, emphasized.
QVariantMap diffValues(const QString& diff, const AgentChatBlockViewState& state, bool emphasized);

}  // namespace AgentToolCallCardValues

}  // namespace qm
