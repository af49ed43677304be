#include "Support/Renderer.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace qm::bench {
namespace {

pid_t xServer = 0;

void stopXServer() {
    if (xServer <= 0) return;
    ::kill(xServer, SIGTERM);
    ::waitpid(xServer, nullptr, 0);
    xServer = 0;
}

// Xvfb on a free display number, which it writes to a pipe once it accepts clients; empty
// when it did not start.
std::string startXServer() {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(pipe[0]);
        // A benchmark that dies takes its server with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string fd = std::to_string(pipe[1]);
        // -noreset: a server that resets when its last client leaves refuses the next one meanwhile.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                 "1920x1200x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    xServer = child;
    std::atexit(stopXServer);
    std::at_quick_exit(stopXServer);
    std::string display;
    // The bound of a server that hangs as it starts; it reports within a second.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (char c = 0; c != '\n';) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        pollfd readable{.fd = pipe[0], .events = POLLIN, .revents = 0};
        const int ready = left.count() > 0 ? ::poll(&readable, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || ::read(pipe[0], &c, 1) != 1) {
            display.clear();
            break;
        }
        if (c != '\n') display += c;
    }
    ::close(pipe[0]);
    if (display.empty()) {
        stopXServer();
        return {};
    }
    return ':' + display;
}

const char* nameOf(QSGRendererInterface::GraphicsApi api) {
    switch (api) {
    case QSGRendererInterface::OpenGL: return "OpenGL";
    case QSGRendererInterface::Software: return "software";
    default: return "another graphics API";
    }
}

class RendererCheck final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose) return false;
        auto* window = qobject_cast<QQuickWindow*>(watched);
        if (!window || !window->isExposed() || !window->rendererInterface()) return false;
        const QSGRendererInterface::GraphicsApi drawn = window->rendererInterface()->graphicsApi();
        const QSGRendererInterface::GraphicsApi asked =
            openGLAsked() ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software;
        if (drawn != asked) {
            std::fprintf(stderr, "asked to draw with %s, the window draws with %s on the %s platform: no figures\n",
                         nameOf(asked), nameOf(drawn), qPrintable(QGuiApplication::platformName()));
            std::fflush(stderr);
            // At once: the figures already printed are of the wrong renderer, and the render
            // thread is still drawing.
            std::quick_exit(1);
        }
        return false;
    }
};

}  // namespace

bool openGLAsked() {
    static const bool asked = qgetenv("QM_BENCH_BACKEND") == "gl";
    return asked;
}

bool chooseRenderer() {
    const bool gl = openGLAsked();
    QQuickWindow::setGraphicsApi(gl ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
    std::string where;
    if (gl && qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const std::string display = startXServer();
        if (display.empty()) {
            std::fprintf(stderr, "asked to draw with OpenGL without a display, and no Xvfb started to draw on\n");
            return false;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        where = ", on a private X server " + display;
    }
    benchmark::AddCustomContext("renderer", (gl ? "OpenGL" : "software") + where);
    return true;
}

void checkRenderer() {
    QCoreApplication::instance()->installEventFilter(new RendererCheck(QCoreApplication::instance()));
}

}  // namespace qm::bench
