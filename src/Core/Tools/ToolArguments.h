#pragma once

#include <QStringList>

#include "Core/Tools/ToolName.h"

// Per-tool argument names that the rows do not hold, since each tool has its own list.
// Pure; any thread.
namespace qm {

// The argument keys whose string values are only data of a call (dictated text, a title,
// a query, a path): the user's words that repeat them never govern the call. The
// "_resolved_" keys describe the target the gate bound; a bound terminal's titles are the
// row's `boundTitleData` traits instead. Empty for a tool that carries no such data.
const QStringList& dataArguments(ToolName name);

}  // namespace qm
