#pragma once

#include <memory>

#include "Cognition/CognitionService.h"
#include "Cognition/OnDevice/LanguageModelStore.h"

class QNetworkAccessManager;

namespace qm {

class AppState;
class Clock;
class ErrorCenter;
class LocalLanguageModel;
class SettingsStore;

// The on-device language model as the application makes it: the hub's instruct model,
// fetched by name on first use with its progress in the pill and a toast as it starts and
// ends (or the folder the settings name), answering the cognition service's on-device
// questions. Main thread.
class OnDeviceLanguage final {
public:
    OnDeviceLanguage(Clock& clock, AppState& state, SettingsStore& settings, ErrorCenter& errors);
    ~OnDeviceLanguage();

    LanguageModelStore& models() { return *m_models; }
    CognitionService::OnDeviceResponder responder();

private:
    void showProgress(AppState& state);
    void tellOutcome(ErrorCenter& errors);
    void tellReady(ErrorCenter& errors);

    Clock& m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<LanguageModelStore> m_models;
    std::unique_ptr<LocalLanguageModel> m_model;
    // The store's state at its last change, so that a toast comes once per fetch.
    LanguageModelStore::State m_shownState{};
};

}  // namespace qm
