#pragma once

namespace qm::AllocatorThresholds {

// glibc raises its mmap threshold, and with it the trim threshold (twice as much, up to
// 64 MiB), each time it frees a block it had mapped; malloc_trim returns only the main heap's
// free top, never a thread's heap's. So a worker thread's heap kept tens of megabytes of free,
// resident memory after the speech model that used it was gone. Fixed here: a block of 1 MiB
// or more that no heap has room for is mapped of its own and unmapped when freed, and a heap
// whose free top passes 2 MiB gives it back. A malloc setting the user made in GLIBC_TUNABLES
// stands. Called first in main, before any other thread starts.
void fix();

}  // namespace qm::AllocatorThresholds
