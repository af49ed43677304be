#pragma once

#include <memory>

#include "Cognition/CognitionService.h"

class QNetworkAccessManager;

namespace qm {

class AppState;
class Clock;
class LanguageModelStore;
class LocalLanguageModel;
class SettingsStore;

// The on-device language model as the application makes it: the hub's instruct model,
// fetched by name on first use with its progress in the pill (or the folder the settings
// name), answering the cognition
// service's on-device questions. Main thread.
class OnDeviceLanguage final {
public:
    OnDeviceLanguage(Clock& clock, AppState& state, SettingsStore& settings);
    ~OnDeviceLanguage();

    CognitionService::OnDeviceResponder responder();

private:
    Clock& m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<LanguageModelStore> m_models;
    std::unique_ptr<LocalLanguageModel> m_model;
};

}  // namespace qm
