#include "Core/Execution/AsyncDeadline.h"

#include <limits>

namespace qm::AsyncDeadline {

std::uint64_t nanoseconds(double within) {
    if (!(within > 0)) return 0;
    const double count = within * 1e9;
    // 2^64 is exact in a double; anything at or past it (infinity included) saturates.
    constexpr double kBeyond = 18446744073709551616.0;
    if (count >= kBeyond) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(count);
}

}  // namespace qm::AsyncDeadline
