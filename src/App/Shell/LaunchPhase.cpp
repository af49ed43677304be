#include "App/Shell/LaunchPhase.h"

#include <chrono>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"

namespace qm {

using namespace std::chrono_literals;

LaunchPhase::LaunchPhase(Collaborators collaborators) : m_collaborators(std::move(collaborators)) {}

void LaunchPhase::enterPhase(bool onboarded) {
    m_collaborators.state->setPhase(onboarded ? AppPhase::ready : AppPhase::onboarding);
}

void LaunchPhase::enter() { enterPhase(m_collaborators.settings->onboardingComplete()); }

void LaunchPhase::completeOnboarding() {
    SettingsStore& settings = *m_collaborators.settings;
    settings.setOnboardingComplete(true);
    enterPhase(true);
    if (m_collaborators.restoreCanvas) m_collaborators.restoreCanvas();
    if (m_collaborators.setWakeActivationEnabled)
        m_collaborators.setWakeActivationEnabled(settings.wakeActivationEnabled());
    const VoiceKeyStatus key = m_collaborators.state->voiceKeyStatus();
    if (key != VoiceKeyStatus::checked) {
        m_collaborators.errors->post(Toast::make(ToastStyle::info, QStringLiteral("You're set up with the voice off"),
                                                 QStringLiteral("Terminal and chat cards work now. ") + describe(key)),
                                     10s);
        return;
    }
    m_collaborators.errors->post(Toast::make(ToastStyle::success, QStringLiteral("You're all set"),
                                             QStringLiteral("Press ") + settings.hotkeyDisplay() +
                                                 QStringLiteral(" any time to talk to Quillmere.")),
                                 6s);
}

}  // namespace qm
