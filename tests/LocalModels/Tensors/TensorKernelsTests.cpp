#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "LocalModels/Tensors/TensorKernels.h"

using namespace qm;

// A program launched while the on-device model multiplies on OpenBLAS's threads: every fork
// is made, its child forks again and ends, and the products before and after it are right.
TEST(TensorKernels, AForkWhileProductsRunOnTheirThreadsIsMadeAndTheProductsStayRight) {
    ASSERT_TRUE(TensorKernels::available()) << "needs OpenBLAS (scripts/bootstrap installs libopenblas0-pthread)";
    TensorKernels::setThreadCount(4);
    constexpr int size = 192;
    std::atomic<bool> stop{false};
    std::atomic<int> products{0};
    std::atomic<bool> right{true};
    std::thread multiplying([&] {
        const std::vector<float> a(size * size, 1.0f), b(size * size, 2.0f);
        std::vector<float> c(size * size);
        while (!stop) {
            TensorKernels::multiply(a.data(), size, size, size, b.data(), size, size, false, c.data(), size);
            if (c.front() != 2.0f * size || c.back() != 2.0f * size) right = false;
            ++products;
        }
    });
    for (int fork = 0; fork < 40; ++fork) {
        const int before = products;
        while (products == before) std::this_thread::yield();
        const pid_t child = ::fork();
        if (child == 0) {
            // As a detached launch does: the child forks again.
            const pid_t grandchild = ::fork();
            if (grandchild == 0) _exit(0);
            int ended = 0;
            _exit(grandchild > 0 && ::waitpid(grandchild, &ended, 0) == grandchild && WIFEXITED(ended) ? 7 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    }
    const int made = products;
    while (products == made) std::this_thread::yield();
    stop = true;
    multiplying.join();
    EXPECT_TRUE(right);
    TensorKernels::setThreadCount(1);
}
