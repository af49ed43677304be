#include "AudioDSP/Audio/EchoReferenceTimeline.h"

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

float storable(float value) {
    if (!std::isfinite(value)) return 0.0f;
    return std::clamp(value, -1.0f, 1.0f);
}

}  // namespace

void EchoReferenceTimeline::append(std::span<const float> samples, std::int64_t start) {
    if (samples.empty()) return;
    if (m_tags.empty()) {
        m_values.assign(capacity, 0.0f);
        m_tags.assign(capacity, none);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int64_t index = start + static_cast<std::int64_t>(i);
        const auto slot = static_cast<std::size_t>(index & (capacity - 1));
        m_values[slot] = storable(samples[i]);
        m_tags[slot] = index;
    }
}

void EchoReferenceTimeline::clear() {
    std::vector<float>().swap(m_values);
    std::vector<std::int64_t>().swap(m_tags);
}

}  // namespace qm
