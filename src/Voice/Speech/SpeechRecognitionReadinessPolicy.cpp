#include "Voice/Speech/SpeechRecognitionReadinessPolicy.h"

#include "Foundation/Text/UnicodeText.h"

namespace qm::SpeechRecognitionReadinessPolicy {

FailureDisposition failureDisposition(const QString& description, const QString& domain, qint64 code) {
    const QString folded =
        UnicodeText::folded(description, UnicodeText::FoldOptions{.locale = UnicodeText::FoldLocale::posix});
    if (folded.contains(QLatin1String("siri and dictation are disabled")) ||
        folded.contains(QLatin1String("siri & dictation are disabled")))
        return FailureDisposition::systemSpeechDisabled;
    if (domain == QLatin1String("kAFAssistantErrorDomain") && code == 1110) return FailureDisposition::silence;
    if (folded == QLatin1String("no speech detected")) return FailureDisposition::silence;
    return FailureDisposition::retryable;
}

}  // namespace qm::SpeechRecognitionReadinessPolicy
