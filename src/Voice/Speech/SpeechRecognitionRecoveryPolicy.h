#pragma once

#include <cstdint>
#include <optional>

#include "Voice/Speech/SpeechRecognitionReadinessPolicy.h"

namespace qm {

// How long to wait before the next segment after a failed one: short failures in a
// row back off 0.5 s, 1 s, 2 s, then give up; silence and long segments always
// retry after 0.5 s. The caller resets `immediateFailures` when a result arrives.
struct SpeechRecognitionRecoveryPolicy {
    std::int64_t immediateFailures = 0;

    // Seconds to wait; none means give up.
    std::optional<double> retryDelay(double segmentDuration,
                                     SpeechRecognitionReadinessPolicy::FailureDisposition disposition) {
        if (disposition == SpeechRecognitionReadinessPolicy::FailureDisposition::silence || segmentDuration >= 2.0) {
            immediateFailures = 0;
            return 0.5;
        }
        ++immediateFailures;
        if (immediateFailures > 3) return std::nullopt;
        return 0.5 * static_cast<double>(std::int64_t{1} << (immediateFailures - 1));
    }
};

}  // namespace qm
