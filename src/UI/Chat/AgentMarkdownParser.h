#pragma once

#include <QList>
#include <QStringView>

#include "UI/Chat/AgentMarkdownSegment.h"

namespace qm {

// Cuts a reply's text into the blocks the chat draws with a small line grammar of its own:
// paragraphs, headings, bulleted and numbered lists, quoted lines, fenced code and pipe
// tables. Markers are read on lines trimmed of tabs and space separators, so indentation
// never matters and nested lists come out flat. A partial text always parses: an open
// fence is already a code block, a table shows once its separator line has arrived. Pure;
// any thread; linear in the number of lines, so a streamed reply is simply parsed again.
namespace AgentMarkdownParser {

// Lines are split at line feeds only.
QList<AgentMarkdownSegment> segments(QStringView text);

}  // namespace AgentMarkdownParser

}  // namespace qm
