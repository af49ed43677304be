#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace qm {

// Reference audio by absolute sample index, in a ring of `capacity` slots; a slot
// holds a value only for the index its tag names, so a gap or an overwritten
// stretch reads as absent. The ring (3 MB) is allocated by the first append and given
// back by `clear`: the pipeline of a voice that is off holds none. Not synchronised;
// the echo suppressor guards it.
class EchoReferenceTimeline {
public:
    static constexpr int capacity = 1 << 18;
    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();

    std::optional<float> at(std::int64_t index) const {
        if (m_tags.empty()) return std::nullopt;
        const auto slot = static_cast<std::size_t>(index & (capacity - 1));
        if (m_tags[slot] != index) return std::nullopt;
        return m_values[slot];
    }

    // Stores `samples` from index `start` on; a value that is not finite is kept as
    // 0 and the rest are clamped to [-1, 1].
    void append(std::span<const float> samples, std::int64_t start);
    void clear();

private:
    // Both empty, or both `capacity` long.
    std::vector<float> m_values;
    std::vector<std::int64_t> m_tags;
};

}  // namespace qm
