#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QString>

#include "Support/OutsideTheUsersSession.h"
#include "Support/TestHome.h"
#include "Support/TestModelCache.h"
#include "WebEngine/WebEngineWorld.h"

// Chromium frees some of its own objects through a base type of another size; the fault
// is inside the system's library, not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Chromium's processes keep some of their allocations until the process ends, and the C
// resolver keeps a lookup thread's name-server table while that thread lives.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libnss3.so\nleak:libpulse.so\n"
           "leak:res_context_send\n";
}

int main(int argc, char** argv) {
    qm::test::leaveTheUsersSession();
    qm::test::useTheBuildsModelCache();
    qm::test::useAHomeWhereThereIsNone();
    ::testing::InitGoogleTest(&argc, argv);
    qm::test::WebEngineWorld world;
    if (const std::optional<QString> failure = world.start()) {
        std::fprintf(stderr, "the pages' world could not start: %s\n", qPrintable(*failure));
        return 1;
    }
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
