// terminal-snapshot: shows a terminal item running the fake agent in a real window,
// saves what the window shows while the composer is empty and again after typing,
// and says where the composer's text lies.
//
//   terminal-snapshot FAKE_AGENT OUT_DIR
//
// The terminal has the theme's ghost background, as a card gives it. Writes
// OUT_DIR/placeholder.png and OUT_DIR/typed.png over a black window, OUT_DIR/ghost.png
// over a window of the colour "ghostUnder", and OUT_DIR/geometry.json: {"cellWidth",
// "cellHeight", "left", "top" (where the first cell starts in the window), "placeholder":
// [row, column, length], "typed": [...], "blankRow" (a row of blank default cells),
// "ghostUnder"}.
// Exits 0 when both screens showed in time, 1 otherwise.
#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "Foundation/Runtime/SystemLibraryLeaks.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Terminal/TerminalGridPolicy.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace {

bool waitFor(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (done()) return true;
    }
    return false;
}

// Row, column and length of `text` on the visible screen, or an empty array.
QJsonArray locate(const qm::VtScreen& screen, const QString& text) {
    for (int row = 0; row < screen.rows(); ++row) {
        const qsizetype column = screen.rowText(row).indexOf(text);
        if (column >= 0) return {row, int(column), int(text.size())};
    }
    return {};
}

// A row whose every cell is blank on the default background, or -1.
int blankRow(const qm::VtScreen& screen) {
    for (int row = screen.rows() - 1; row >= 0; --row) {
        const qm::VtLine& line = screen.line(row);
        bool blank = true;
        for (int column = 0; blank && column < screen.columns(); ++column) {
            const qm::VtCell cell = line.cellAt(column);
            blank = cell.background().isDefault() && !cell.isInverse() && (cell.isEmpty() || cell.codePoint() == U' ');
        }
        if (blank) return row;
    }
    return -1;
}

// The theme's colour of a terminal's ghost background, read by a component that stands
// in the module's folder, as the module's own views do.
QColor themeGhostBackground(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Quillmere.UI\n"
        "QtObject { readonly property color ghost: Theme.terminalGhostBackground }",
        QUrl(QStringLiteral("qrc:/Quillmere/UI/TerminalSnapshotTheme.qml")));
    std::unique_ptr<QObject> theme(component.create());
    if (!theme) qWarning("%s", qPrintable(component.errorString()));
    return theme ? theme->property("ghost").value<QColor>() : QColor();
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<qm::SystemLibraryLeakScope> startingQt(std::in_place);
    QGuiApplication app(argc, argv);
    startingQt.reset();
    QQmlEngine engine;
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) return 2;
    const QString agent = arguments[1];
    const QDir out(arguments[2]);

    QQuickWindow window;
    window.resize(900, 360);
    window.setColor(Qt::black);
    auto* host = new QQuickItem(window.contentItem());
    host->setSize(QSizeF(900, 360));

    qm::TerminalSession::Services services;
    services.homeDirectory = out.path();
    services.temporaryDirectory = out.path();
    qm::TerminalSession session(QUuid::createUuid(), qm::AgentKind::shell, std::nullopt, std::nullopt, std::nullopt,
                                qm::TerminalAgentLaunchConfiguration{}, false, services);
    qm::TerminalItemRegistry registry([&](const QUuid& id) { return id == session.id ? &session : nullptr; });
    qm::TerminalItem* item = registry.itemFor(session.id);
    item->adopt(host);
    const QColor ghost = themeGhostBackground(engine);
    if (!ghost.isValid()) return 1;
    item->setGhostBackground(ghost);
    window.show();
    item->focusTerminal();

    const QStringList environment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + out.path()};
    if (!session.terminalView().startProcess(agent, {"--style", "claude"}, environment, out.path())) return 1;

    const QString placeholder = QStringLiteral("Try \"refactor the parser\"");
    QJsonObject geometry{{"cellWidth", item->cellWidth()},
                         {"cellHeight", item->cellHeight()},
                         {"left", qm::TerminalGridPolicy::origin().x()},
                         {"top", qm::TerminalGridPolicy::origin().y()}};
    if (!waitFor([&] { return !locate(item->screen(), placeholder).isEmpty(); })) return 1;
    geometry["placeholder"] = locate(item->screen(), placeholder);
    window.grabWindow().save(out.filePath("placeholder.png"));

    const QString typed = QStringLiteral("hello world");
    for (const QChar c : typed) {
        const int key = c == u' ' ? Qt::Key_Space : Qt::Key_A + (c.unicode() - u'a');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QGuiApplication::sendEvent(&window, &press);
        QGuiApplication::sendEvent(&window, &release);
    }
    if (!waitFor([&] { return !locate(item->screen(), typed).isEmpty(); })) return 1;
    geometry["typed"] = locate(item->screen(), typed);
    window.grabWindow().save(out.filePath("typed.png"));

    // What lies under the terminal shows through its blank cells.
    const QColor under(0x50, 0x90, 0xD0);
    window.setColor(under);
    geometry["blankRow"] = blankRow(item->screen());
    geometry["ghostUnder"] = under.name();
    window.grabWindow().save(out.filePath("ghost.png"));

    QFile file(out.filePath("geometry.json"));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(QJsonDocument(geometry).toJson());
    session.terminate();
    return 0;
}
