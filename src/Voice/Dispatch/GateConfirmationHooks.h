#pragma once

#include <functional>

#include "Voice/Session/VoiceConfirmationHooks.h"

namespace qm {

class VoiceConfirmationQueue;

// The voice session's confirmation hooks over the gate's queue. `queue` is asked each
// time and may answer null (no gate yet): then nothing is pending and every hook is
// a no-op.
VoiceConfirmationHooks gateConfirmationHooks(std::function<VoiceConfirmationQueue*()> queue);

}  // namespace qm
