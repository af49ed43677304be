#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/NetworkThreads.h"
#include "Support/OutsideTheUsersSession.h"
#include "Support/TestHome.h"
#include "Support/TestModelCache.h"

// OpenSSL 3 keeps random-generator state for each thread that made a TLS
// context; for the network access manager's HTTP thread it is not always freed
// when the thread ends, and LeakSanitizer reports it at exit. Only allocations
// made inside libcrypto are excused. So are those of x265, the HEVC encoder through
// which libheif writes HEIC fixtures: it keeps a few buffers of each encoder it opened. The
// data server's registry client keeps a word of each source it was told of, once per registry,
// and a word of its manager's proxy when a server that never answers leaves it unmade. The C
// library's resolver keeps its name-server table for each thread that looked a host up (the
// model hub's), freed only when that thread ends, which Qt's lookup pool may not do before exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\nleak:libx265.so\nleak:e_dbus_object_manager_client_new_for_bus_sync\n"
           "leak:e_dbus_source_manager_proxy_new_for_bus_sync\nleak:res_context_send\n";
}

// Async code under test runs on this application's event loop.
int main(int argc, char** argv) {
    qm::test::leaveTheUsersSession();
    qm::test::useTheBuildsModelCache();
    qm::test::useAHomeWhereThereIsNone();
    ::testing::InitGoogleTest(&argc, argv);
    // The suites steer their shells' startup through zsh's ZDOTDIR, whatever the login
    // shell of whoever runs them; tests of other shells name theirs.
    qputenv("SHELL", "/bin/zsh");
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A test may end while a worker thread still reads for it (a detached history read); its
    // caller resumes here, not on a thread racing the application's destruction.
    qm::WorkerThread::finishPending(std::chrono::seconds(10));
    // Objects the last test handed to deleteLater (network replies, sockets a
    // server closed) are deleted here rather than dropped with the event queue,
    // and process-wide helpers parented to the application (the network access
    // managers and their HTTP threads) end while the application still runs.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qm::NetworkThreads::releaseAll(std::chrono::seconds(10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
