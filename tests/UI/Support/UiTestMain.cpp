#include <gtest/gtest.h>

#include <optional>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/SystemLibraryLeaks.h"

// x265, the HEVC encoder through which libheif writes the report tests' HEIC photos, keeps
// a few buffers of each encoder it opened; only its allocations are excused.
// GStreamer's audio device monitor, which Qt Multimedia starts even for a video player
// with no audio output, keeps its PulseAudio context when no sound server answers: the
// leak is the system library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libpulse.so\n"; }

// The views need a GUI application; they draw offscreen with the software renderer,
// so pixel checks read the same on every machine. QM_UI_GRAPHICS=opengl draws with
// OpenGL instead, for the few views (video) the software renderer cannot draw.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The suites steer their shells' startup through zsh's ZDOTDIR, whatever the login
    // shell of whoever runs them; tests of other shells name theirs.
    qputenv("SHELL", "/bin/zsh");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(qEnvironmentVariable("QM_UI_GRAPHICS") == QStringLiteral("opengl")
                                     ? QSGRendererInterface::OpenGL
                                     : QSGRendererInterface::Software);
    std::optional<qm::SystemLibraryLeakScope> startingQt(std::in_place);
    QGuiApplication app(argc, argv);
    startingQt.reset();
    const int result = RUN_ALL_TESTS();
    // Callers of work still running on a worker thread resume before the application goes.
    qm::WorkerThread::finishPending(std::chrono::seconds(10));
    return result;
}
