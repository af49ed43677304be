#pragma once

#include <QString>

namespace qm {

// An explicit spoken or typed request to stop listening ("go to sleep", "turn off
// the mic"), recognised locally with a fixed pattern.
namespace VoiceSessionDeactivationIntentPolicy {
// Case- and diacritic-folded, reduced to runs of letters and digits joined by spaces.
QString normalized(const QString& text);
bool isExplicitStopCommand(const QString& text);
}  // namespace VoiceSessionDeactivationIntentPolicy

}  // namespace qm
