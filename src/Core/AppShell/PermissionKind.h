#pragma once

namespace qm {

// The privacy permissions the application depends on, in their listing order.
enum class PermissionKind { microphone, speechRecognition, screenRecording, accessibility, automation };

}  // namespace qm
