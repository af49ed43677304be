#pragma once

#include <QtGlobal>

namespace qm {

// Token usage the live voice model reports for one turn.
struct LiveTokenUsage {
    qint64 promptText = 0;
    qint64 promptAudio = 0;
    qint64 promptImage = 0;
    qint64 responseText = 0;
    qint64 responseAudio = 0;
    qint64 totalTokens = 0;

    bool operator==(const LiveTokenUsage&) const = default;
};

}  // namespace qm
