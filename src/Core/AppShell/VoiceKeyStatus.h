#pragma once

#include <QString>

namespace qm {

// Whether the voice has a Gemini key it may start with: a checked one, none at
// all, or only one that is kept until Google can be reached to check it.
enum class VoiceKeyStatus { checked, missing, unchecked };

// The one sentence every place that speaks of the key says of its status.
QString describe(VoiceKeyStatus status);

}  // namespace qm
