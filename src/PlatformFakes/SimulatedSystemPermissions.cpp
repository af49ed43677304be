#include "PlatformFakes/SimulatedSystemPermissions.h"

namespace qm {

void SimulatedSystemPermissions::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    ++microphoneRequests;
    m_microphoneCompletions.append(std::move(completion));
}

void SimulatedSystemPermissions::requestSpeechRecognitionAuthorization(
    std::function<void(SystemAuthorization)> completion) {
    ++speechRequests;
    m_speechCompletions.append(std::move(completion));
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

QStringList SimulatedSystemPermissions::runningApplications(const QStringList& appIds) {
    QStringList result;
    for (const QString& identifier : appIds)
        if (running.contains(identifier)) result.append(identifier);
    return result;
}

void SimulatedSystemPermissions::answerMicrophone(bool granted) {
    microphone = granted ? SystemAuthorization::authorized : SystemAuthorization::denied;
    const auto completions = std::exchange(m_microphoneCompletions, {});
    for (const auto& completion : completions) completion(granted);
}

void SimulatedSystemPermissions::answerSpeechRecognition(SystemAuthorization answer) {
    speechRecognition = answer;
    const auto completions = std::exchange(m_speechCompletions, {});
    for (const auto& completion : completions) completion(answer);
}

}  // namespace qm
