#pragma once

#include <QString>

// What a failed on-device recognition means for the next attempt. Pure.
namespace qm::SpeechRecognitionReadinessPolicy {

enum class FailureDisposition {
    systemSpeechDisabled,  // dictation is switched off; retrying cannot help
    silence,               // nothing was said
    retryable,
};

FailureDisposition failureDisposition(const QString& description, const QString& domain, qint64 code);

}  // namespace qm::SpeechRecognitionReadinessPolicy
