#pragma once

#include <optional>

#include <QList>
#include <QStringList>

namespace qm {

// Recognises a Markdown pipe table in the lines of a message's text: a header line, a
// separator line of dashes (colons at the ends allowed, alignment not kept) and the body
// rows that follow with as many cells as the header. An escaped pipe ("\|") stays inside its
// cell, backslash included, for the inline renderer. Reads only the table's lines and the
// one after it. Pure; any thread.
namespace AgentMarkdownTablePolicy {

struct Table {
    QStringList headers;
    // Each row has exactly as many cells as `headers`.
    QList<QStringList> rows;
    // Header, separator and body rows.
    qsizetype consumedLines = 0;

    friend bool operator==(const Table&, const Table&) = default;
};

// The table that starts at `lines[index]` (lines without their line feeds); none when the
// line and the next do not open one.
std::optional<Table> table(const QStringList& lines, qsizetype index);

}  // namespace AgentMarkdownTablePolicy

}  // namespace qm
