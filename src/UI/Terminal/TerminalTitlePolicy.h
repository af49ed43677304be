#pragma once

#include <QString>

namespace qm::TerminalTitlePolicy {

// A title the program in the terminal set by escape sequence, as it may be shown:
// plain text without control characters (C0, DEL, C1) or bidirectional controls
// (embeddings, overrides, isolates and marks) that could disguise it, white space
// runs collapsed, trimmed.
QString displayTitle(const QString& reported);

}  // namespace qm::TerminalTitlePolicy
