#pragma once

#include <QString>

namespace qm {

// What the assistant said last, which the microphone may hear back: words that match it are
// not taken for the user's. Read-only; main thread only.
class AssistantEcho {
public:
    virtual const QString& recentModelSpeech() const = 0;

protected:
    ~AssistantEcho() = default;
};

}  // namespace qm
