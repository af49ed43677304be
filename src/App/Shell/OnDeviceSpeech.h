#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "Voice/Speech/SpeechRecognizer.h"

class QNetworkAccessManager;

namespace qm {

class AppState;
class SettingsStore;
class SpeechModelStore;

// On-device recognition as the application makes it: Whisper's finals over pocketsphinx when
// the chosen model is there, pocketsphinx alone while it downloads (its progress in the pill, beside any other hint)
// or cannot. The model is loaded by each recogniser, so only while voice is on. Main thread.
class OnDeviceSpeech final : public QObject {
    Q_OBJECT

public:
    // `restartRecognition` makes voice start its recogniser again, when voice is on.
    OnDeviceSpeech(SettingsStore& settings, AppState& state, std::function<void()> restartRecognition,
                   QObject* parent = nullptr);
    ~OnDeviceSpeech() override;

    SpeechModelStore& models() { return *m_models; }
    SpeechRecognizerFactory recognizers();

private:
    void showProgress();

    AppState& m_state;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<SpeechModelStore> m_models;
};

}  // namespace qm
