#pragma once

#include <QString>

namespace qm {

// An explicit spoken or typed request to stop listening ("go to sleep", "turn off
// the mic"), recognised locally with a fixed pattern.
namespace VoiceSessionDeactivationIntentPolicy {
// Case- and diacritic-folded, reduced to runs of letters and digits joined by spaces.
QString normalized(const QString& text);
bool isExplicitStopCommand(const QString& text);
// Whether the words could be the user saying to end the session ("that's all for now",
// "goodbye", "deja de escuchar"): they are words of ending with nothing but greetings, thanks
// or the name around them, say no "don't" or "keep", ask nothing and tell no agent anything.
// Only then may the text model's reading of them end it; its answer alone never does.
bool wordsMayEndSession(const QString& text);
}  // namespace VoiceSessionDeactivationIntentPolicy

}  // namespace qm
