#include <gtest/gtest.h>

#include <QCoreApplication>

// OpenSSL 3 keeps random-generator state for each thread that made a TLS
// context; for the network access manager's HTTP thread it is not always freed
// when the thread ends, and LeakSanitizer reports it at exit. Only allocations
// made inside libcrypto are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

// Async code under test runs on this application's event loop.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
