#pragma once

#include <optional>

#include <QString>

namespace qm {

// What the user wants of the voice session itself.
enum class VoiceSessionDeactivationSemanticMode { deactivate, interruptSpeech, keepActive, ambiguous };
// "deactivate", "interrupt_speech", "keep_active", "ambiguous"; anything else gives none.
std::optional<VoiceSessionDeactivationSemanticMode> voiceSessionDeactivationSemanticMode(const QString& raw);
QString rawValue(VoiceSessionDeactivationSemanticMode mode);

}  // namespace qm
