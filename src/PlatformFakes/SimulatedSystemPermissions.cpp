#include "PlatformFakes/SimulatedSystemPermissions.h"

namespace qm {

void SimulatedSystemPermissions::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    ++microphoneRequests;
    microphoneCompletions_.append(std::move(completion));
}

void SimulatedSystemPermissions::requestSpeechRecognitionAuthorization(
    std::function<void(SystemAuthorization)> completion) {
    ++speechRequests;
    speechCompletions_.append(std::move(completion));
}

bool SimulatedSystemPermissions::requestScreenCaptureAccess() {
    ++screenCaptureRequests;
    if (screenCaptureRequestGrants) screenCaptureAllowed = true;
    return screenCaptureAllowed;
}

bool SimulatedSystemPermissions::isAccessibilityTrusted(bool prompt) {
    if (prompt) ++accessibilityPrompts;
    return accessibilityTrusted;
}

QStringList SimulatedSystemPermissions::runningApplications(const QStringList& bundleIdentifiers) {
    QStringList result;
    for (const QString& identifier : bundleIdentifiers)
        if (running.contains(identifier)) result.append(identifier);
    return result;
}

void SimulatedSystemPermissions::answerMicrophone(bool granted) {
    microphone = granted ? SystemAuthorization::authorized : SystemAuthorization::denied;
    const auto completions = std::exchange(microphoneCompletions_, {});
    for (const auto& completion : completions) completion(granted);
}

void SimulatedSystemPermissions::answerSpeechRecognition(SystemAuthorization answer) {
    speechRecognition = answer;
    const auto completions = std::exchange(speechCompletions_, {});
    for (const auto& completion : completions) completion(answer);
}

}  // namespace qm
