#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "Core/Execution/WorkerThread.h"

// The views need a GUI application; they draw offscreen with the software renderer,
// so pixel checks read the same on every machine.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The suites steer their shells' startup through zsh's ZDOTDIR, whatever the login
    // shell of whoever runs them; tests of other shells name theirs.
    qputenv("SHELL", "/bin/zsh");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Callers of work still running on a worker thread resume before the application goes.
    qm::WorkerThread::finishPending(std::chrono::seconds(10));
    return result;
}
