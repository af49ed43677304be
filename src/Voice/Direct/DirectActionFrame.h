#pragma once

#include <optional>

#include <QString>

#include "Voice/Direct/DirectActionHost.h"

namespace qm {

// What a local fast path captured of its turn when it started: every later step is judged
// against it. A value.
struct DirectCapture {
    qint64 generation = 0;
    quint64 epoch = 0;
    bool untrusted = false;
    bool echoSuspect = false;
    bool mediaQuarantined = false;
    bool final = false;
};

// The checks every local fast path shares. Main thread only.
namespace DirectActionFrame {

// The utterance may start a path: not blank, the user's final words, a Gemini key cached.
// The key when it may.
std::optional<QString> startableKey(DirectActionHost& host, const QString& utterance);
DirectCapture capture(DirectActionHost& host);

// Which of the turn's marks a path holds against its effect.
struct Marks {
    bool untrusted = true;
    bool echoSuspect = true;
    bool media = true;
};
// The session, generation and turn are still the captured ones, and the turn is still clean
// by `marks`, as captured and now. `cancelled`: the task's own stop.
bool stillValid(DirectActionHost& host, const DirectCapture& captured, bool cancelled, Marks marks = {});

}  // namespace DirectActionFrame

}  // namespace qm
