#include <cstdio>
#include <optional>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include "Foundation/Runtime/SupportDirectory.h"
#include "UI/Browser/WebEngineEnvironment.h"
#include "WebEngine/WebEngineWorld.h"

// Chromium frees some of its own objects through a base type of another size; the fault
// is inside the system's library, not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Chromium's processes keep some of their allocations until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libnss3.so\nleak:libpulse.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Chromium's sandbox cannot start as root, and CI runs as root.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::printf("Chromium's sandbox is off: tests run as root\n");
        std::fflush(stdout);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qm::SupportDirectory::setOverride(support.path());
    qm::test::WebEngineWorld world;
    quint16 proxyPort = 0;
    if (const std::optional<QString> failure = world.start(&proxyPort)) {
        std::fprintf(stderr, "the pages' world could not start: %s\n", qPrintable(*failure));
        return 1;
    }
    qm::WebEngineEnvironment::prepare(proxyPort);
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
