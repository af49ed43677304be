#include "Core/AppShell/VoiceKeyStatus.h"

namespace qm {

QString describe(VoiceKeyStatus status) {
    switch (status) {
    case VoiceKeyStatus::checked: return QStringLiteral("Key saved securely in your keyring.");
    case VoiceKeyStatus::unchecked:
        return QStringLiteral(
            "Your Gemini key is kept and will be checked when you're online; the voice is off "
            "until Google accepts it.");
    case VoiceKeyStatus::missing:
        return QStringLiteral("No Gemini key yet: the voice is off until you add one in Settings › Gemini API key.");
    }
    return {};
}

}  // namespace qm
