#include "Voice/Session/VoiceStartChecks.h"

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

VoiceStartChecks::VoiceStartChecks(Host host, AppState& state, const VoiceSessionServices& services,
                                   AudioPipeline& audio)
    : m_host(std::move(host)), m_state(state), m_services(services), m_audio(audio) {}

bool VoiceStartChecks::allowLocalStart() {
    if (m_host.apiKey().trimmed().isEmpty() && m_state.voiceKeyStatus() == VoiceKeyStatus::unchecked) {
        // The key is there but unchecked: the canvas stays, and the key is tried now.
        m_host.postInfo(QStringLiteral("The voice needs a checked key"), describe(VoiceKeyStatus::unchecked));
        if (m_services.recheckApiKey) m_services.recheckApiKey();
        return false;
    }
    if (m_host.apiKey().trimmed().isEmpty()) {
        m_host.postError(QStringLiteral("Gemini API key needed"),
                         QStringLiteral("Quillmere can't hear or speak without it. Add your key to get started."));
        if (m_services.settings) m_services.settings->setOnboardingComplete(false);
        m_state.setPhase(AppPhase::onboarding);
        return false;
    }
    if (!m_services.permissions) return true;
    return allowMicrophoneStart();
}

bool VoiceStartChecks::allowMicrophoneStart() {
    PermissionsManager& permissions = *m_services.permissions;
    permissions.refresh();
    const PermissionStatus microphone =
        permissions.statuses().value(PermissionKind::microphone, PermissionStatus::notDetermined);
    if (microphone != PermissionStatus::granted && !permissions.soundServerRunning()) {
        // No permission would help: nothing here records sound.
        m_host.postError(QStringLiteral("No sound server found"),
                         QStringLiteral("Quillmere hears you through PulseAudio or PipeWire, and neither is running "
                                        "here. Start your sound server, then try again."));
        return false;
    }
    if (microphone != PermissionStatus::granted) {
        if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::microphone);
        if (microphone == PermissionStatus::notDetermined)
            permissions.request(PermissionKind::microphone);
        else if (m_services.errors)
            m_services.errors->openPermissionSettings(PermissionKind::microphone);
        permissions.refresh();
        return false;
    }
    permissions.primeProactivelyOncePerInstall();
    // No sound server here can tell the user's voice from the speakers'
    // without the output monitor, which screen recording stands for.
    const bool echoFree = m_audio.outputRouteIsEchoFree();
    if (echoFree || permissions.isGranted(PermissionKind::screenRecording)) return true;
    if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::screenRecording);
    permissions.request(PermissionKind::screenRecording);
    permissions.refresh();
    return false;
}

std::optional<QString> VoiceStartChecks::remoteStartRefusal(bool privacyPurgeInProgress) {
    if (privacyPurgeInProgress) return QStringLiteral("Quillmere is busy clearing data on your computer.");
    if (m_state.phase() != AppPhase::ready)
        return QStringLiteral("Finish setting up Quillmere on your computer first.");
    if (m_host.apiKey().trimmed().isEmpty())
        return QStringLiteral("Quillmere on your computer needs its Gemini key before it can talk.");
    if (m_services.permissions) {
        m_services.permissions->refresh();
        if (!m_services.permissions->isGranted(PermissionKind::microphone))
            return QStringLiteral(
                "Quillmere on your computer needs a working microphone (open it on the computer and check its sound "
                "input).");
    }
    return std::nullopt;
}

}  // namespace qm
