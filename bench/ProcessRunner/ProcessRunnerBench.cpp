// What the bounded runner costs over a bare spawn and wait, for a program that does
// nothing: the pipes, the isolation attributes, the exit watch and the sweep of the
// process group. Both run side by side in one process.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include "Core/Execution/BoundedProcessRunner.h"

extern char** environ;

namespace {

const char* const kProgram = "/bin/true";

void BarePosixSpawnAndWait(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        benchmark::DoNotOptimize(status);
    }
}

void RunnerBlocking(benchmark::State& state) {
    for (auto _ : state) {
        const auto result = qm::BoundedProcessRunner::runBlocking(QString::fromLatin1(kProgram), {}, 10, 1024,
                                                                  std::nullopt, {}, std::nullopt, nullptr);
        if (result.terminationStatus != 0) {
            state.SkipWithError("the runner did not report a clean exit");
            break;
        }
    }
}

// The form the application uses: awaited on the main thread, the run on a worker.
void RunnerAwaited(benchmark::State& state) {
    for (auto _ : state) {
        const auto result = QCoro::waitFor(qm::BoundedProcessRunner::run(QString::fromLatin1(kProgram), {}, 10, 1024,
                                                                         std::nullopt, {}, std::nullopt, nullptr));
        if (result.terminationStatus != 0) {
            state.SkipWithError("the runner did not report a clean exit");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BarePosixSpawnAndWait)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RunnerBlocking)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RunnerAwaited)->UseRealTime()->Unit(benchmark::kMicrosecond);
