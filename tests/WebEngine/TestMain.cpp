#include <cstdio>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "Foundation/Runtime/SupportDirectory.h"
#include "UI/Browser/WebEngineEnvironment.h"
#include "WebEngine/StubProxy.h"

// Chromium frees some of its own objects through a base type of another size; the fault
// is inside the system's library, not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Chromium's processes keep some of their allocations until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libnss3.so\n";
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
    const quint16 proxyPort = qm::test::StubProxy::start();
    if (proxyPort == 0) {
        std::fprintf(stderr, "the stub proxy could not listen on loopback\n");
        return 1;
    }
    qm::WebEngineEnvironment::prepare(proxyPort);
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
