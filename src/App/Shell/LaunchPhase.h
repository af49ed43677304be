#pragma once

#include <functional>

namespace qm {

class AppState;
class ErrorCenter;
class SettingsStore;

// Which phase the application shows: the canvas only once onboarding is done and
// a key is at hand, onboarding otherwise; at launch and when onboarding finishes.
// Main thread only.
class LaunchPhase final {
public:
    struct Collaborators {
        AppState* state = nullptr;
        SettingsStore* settings = nullptr;
        ErrorCenter* errors = nullptr;
        // A key is at hand: a checked one, or one kept until it can be checked.
        std::function<bool()> hasApiKey;
        // Brings the saved canvas back if the phase allows it and it has not been yet.
        std::function<void()> restoreCanvas;
        std::function<void(bool enabled)> setWakeActivationEnabled;
    };

    explicit LaunchPhase(Collaborators collaborators);

    // The phase at launch.
    void enter();
    // Marks onboarding done, enters the phase the key allows, restores the canvas if
    // that is the ready one, applies the wake setting and welcomes the user (telling
    // them the voice is off while the key waits for its check).
    void completeOnboarding();

private:
    void enterPhase(bool onboarded);

    Collaborators m_collaborators;
};

}  // namespace qm
