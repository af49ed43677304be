#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm {

enum class VtCharset : std::uint8_t { ascii, decGraphics };

// The two designated character sets (G0 and G1) and which of them prints.
struct VtCharsets {
    std::array<VtCharset, 2> slots{VtCharset::ascii, VtCharset::ascii};
    int active = 0;

    VtCharset current() const { return slots[std::size_t(active)]; }
};

}  // namespace qm
