// annotation-snapshot: shows the canvas drawing layer in a real window with one coral
// arrow from canvas point (400, 100) to (1200, 100) at zoom 1, and saves what the window
// shows.
//
//   annotation-snapshot OUT_DIR
//
// Writes OUT_DIR/arrow.png. Exits 0 when the window showed in time, 1 otherwise.
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Foundation/Runtime/SystemLibraryLeaks.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasAnnotationSurface.h"
#include "UI/Canvas/CanvasViewModel.h"

int main(int argc, char** argv) {
    std::optional<qm::SystemLibraryLeakScope> startingQt(std::in_place);
    QGuiApplication app(argc, argv);
    startingQt.reset();
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) return 2;
    const QDir out(arguments[1]);
    QTemporaryDir home;
    if (!home.isValid()) return 1;

    qm::SystemClock clock;
    qm::TerminalManager terminals(clock);
    qm::WorkspaceStore workspaces(home.filePath(QStringLiteral("support")), home.path(), clock);
    qm::AgentChatManager chats;
    qm::CanvasStore store(terminals, workspaces, chats, clock);
    qm::CanvasViewModel canvas(store);
    store.addCanvasStroke(qm::AnnotationStroke{QUuid::createUuid(),
                                               qm::AnnotationStroke::Kind::arrow,
                                               {QPointF(400, 100), QPointF(1200, 100)},
                                               0,
                                               std::nullopt,
                                               std::nullopt});

    QQuickWindow window;
    window.resize(1400, 300);
    window.setColor(QColor(0, 0, 0));
    auto* layer = new qm::CanvasAnnotationSurface(window.contentItem());
    layer->setSize(QSizeF(1400, 300));
    layer->setCanvas(&canvas);
    window.show();

    const QDeadlineTimer deadline(15000);
    while (!window.isExposed() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!window.isExposed()) return 1;
    const QImage shown = window.grabWindow();
    if (shown.isNull()) return 1;
    return shown.save(out.filePath(QStringLiteral("arrow.png"))) ? 0 : 1;
}
