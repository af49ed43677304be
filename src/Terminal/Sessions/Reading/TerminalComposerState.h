#pragma once

#include <QString>

namespace qm {

// What an agent's composer verifiably holds; every doubt is busyOrUnverified.
enum class TerminalComposerState { empty, draft, busyOrUnverified };

// "empty", "draft" or "busy_or_unverified", as the voice model is told.
QString rawValue(TerminalComposerState state);

}  // namespace qm
