#pragma once

#include <functional>

namespace qm {

class AppState;
class ErrorCenter;
class SettingsStore;

// Which phase the application shows: the canvas once onboarding is done, with or
// without a key (terminal and chat cards need none), onboarding otherwise; at launch
// and when onboarding finishes. Main thread only.
class LaunchPhase final {
public:
    struct Collaborators {
        AppState* state = nullptr;
        SettingsStore* settings = nullptr;
        ErrorCenter* errors = nullptr;
        // Brings the saved canvas back if the phase allows it and it has not been yet.
        std::function<void()> restoreCanvas;
        std::function<void(bool enabled)> setWakeActivationEnabled;
    };

    explicit LaunchPhase(Collaborators collaborators);

    // The phase at launch.
    void enter();
    // Marks onboarding done, enters the canvas, restores it, applies the wake setting
    // and welcomes the user (telling them the voice is off while the key waits for its
    // check or is missing, and where to add one).
    void completeOnboarding();

private:
    void enterPhase(bool onboarded);

    Collaborators m_collaborators;
};

}  // namespace qm
