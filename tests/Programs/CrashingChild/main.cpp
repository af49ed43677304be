// Starts a run with the crash reporter installed and ends it the way it is told.
// Usage: CrashingChild <support folder> <ending>
//   clean      marks a clean exit and returns 0
//   quit       leaves at once without clean-up, as a forced quit would
//   segfault   writes through a bad pointer, 40 calls deep
//   abort      calls std::abort()
//   throw      lets a std::runtime_error("disk on fire") escape, 40 calls deep
//   throw-bare lets a std::runtime_error with an empty message escape

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/resource.h>

#include <QString>

#include "Core/AppShell/CrashReporter.h"

namespace {

volatile std::uintptr_t badAddress = 16;

[[gnu::noinline]] int descend(int depth, void (*end)()) {
    if (depth == 0) {
        end();
        return 0;
    }
    // Not a tail call: each level keeps its frame.
    return descend(depth - 1, end) + 1;
}

void segfault() { *reinterpret_cast<volatile int*>(badAddress) = 1; }
void throwDeep() { throw std::runtime_error("disk on fire"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: CrashingChild <support folder> <ending>\n");
        return 2;
    }
    // A crash here is the point; no core file should be left behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    const QString folder = QString::fromLocal8Bit(argv[1]);
    const char* ending = argv[2];
    qm::CrashReporter::install(folder);

    if (std::strcmp(ending, "clean") == 0) {
        qm::CrashReporter::markCleanExit(folder);
        return 0;
    }
    if (std::strcmp(ending, "quit") == 0) std::_Exit(0);
    if (std::strcmp(ending, "segfault") == 0) return descend(40, segfault);
    if (std::strcmp(ending, "abort") == 0) std::abort();
    if (std::strcmp(ending, "throw") == 0) return descend(40, throwDeep);
    if (std::strcmp(ending, "throw-bare") == 0) throw std::runtime_error("");
    std::fprintf(stderr, "unknown ending: %s\n", ending);
    return 2;
}
