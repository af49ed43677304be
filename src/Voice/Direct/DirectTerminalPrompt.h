#pragma once

#include <QString>

#include "Voice/Direct/DirectActionHost.h"

class QObject;

namespace qm {

// The local terminal-prompt path: from the user's final words, a prompt or a draft for one
// of the agents on the canvas, or a status answer about them. Main thread only.
namespace DirectTerminalPrompt {

// Decides whether `utterance` concerns the canvas's live terminals and, if so, starts the
// path's one task of the turn in the session's slot. `owner` dies with the session; the
// task does nothing more once it is gone.
void maybeStart(DirectActionHost& host, QObject* owner, const QString& utterance);

}  // namespace DirectTerminalPrompt

}  // namespace qm
