// The reference for IdleCards' resident memory: a bare Qt Quick window of the size given
// (width and height, in points), one Rectangle filling it, drawn on the same path
// (QM_BENCH_BACKEND) with the same Qt and driver, in a process of its own so that nothing of
// the application is in it. Prints `rss_mb=<megabytes>` once the window has drawn and gone still.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void idle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const QSize size(argc > 2 ? std::atoi(argv[1]) : 0, argc > 2 ? std::atoi(argv[2]) : 0);
    if (size.isEmpty()) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const bool gl = qgetenv("QM_BENCH_BACKEND") == "gl";
    QQuickWindow::setGraphicsApi(gl ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nRectangle { color: \"#1d2333\" }", QUrl());
    auto* rectangle = qobject_cast<QQuickItem*>(component.create());
    if (!rectangle) {
        std::fprintf(stderr, "the rectangle did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(size);
    rectangle->setParentItem(window.contentItem());
    rectangle->setSize(size);
    window.show();
    // Until the window has drawn and then drawn no frame for half a second, as IdleCards waits.
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; });
    for (int quiet = 0, waited = 0; (frames == 0 || quiet < 2) && waited < 80; ++waited) {
        const int before = frames;
        idle(250);
        quiet = frames == before ? quiet + 1 : 0;
    }
    if (frames == 0) {
        std::fprintf(stderr, "the window drew no frame\n");
        return 1;
    }
    // The offscreen platform draws in software whatever is asked: no figure for the wrong one.
    const QSGRendererInterface::GraphicsApi asked = gl ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software;
    if (window.rendererInterface()->graphicsApi() != asked) {
        std::fprintf(stderr, "the window did not draw with the renderer asked for on the %s platform\n",
                     qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    std::printf("rss_mb=%.3f\n", residentMegabytes());
    delete rectangle;
    return 0;
}
