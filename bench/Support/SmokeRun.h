#pragma once

#include <cstdlib>

namespace qm::bench {

// The test suite runs every benchmark once as a smoke run (QM_BENCH_SMOKE set) to show that
// it still builds its scene, runs and reports: each case takes one iteration and the
// shortest spans it can, its figures meaningless.
inline bool smokeRun() {
    static const bool smoke = std::getenv("QM_BENCH_SMOKE") != nullptr;
    return smoke;
}

// `timed` iterations when measuring; one in a smoke run.
inline int iterations(int timed) { return smokeRun() ? 1 : timed; }

// `timed` seconds of least running time when measuring; in a smoke run a span that the
// first iteration always passes.
inline double minTime(double timed) { return smokeRun() ? 1e-9 : timed; }

// `timed` when measuring, `smoke` in a smoke run: a wait, a size or a count of repeats.
template <typename T>
T measuring(T timed, T smoke) {
    return smokeRun() ? smoke : timed;
}

}  // namespace qm::bench
