#include "Foundation/Runtime/AllocatorThresholds.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace qm::AllocatorThresholds {

namespace {

// Measured against glibc's own: 32 MiB and 4 MiB kept 4 MB more with eight shell cards on
// OpenGL; voice off gives back as much at these, and the frames cost no more.
constexpr int kMappedFrom = 1024 * 1024;
constexpr int kTrimAbove = 2 * 1024 * 1024;

}  // namespace

void fix() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.")) return;
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

}  // namespace qm::AllocatorThresholds
