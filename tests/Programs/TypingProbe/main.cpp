// A window with one line edit on an X display, for tests that type and click into
// another application. One line on stdout for each thing it sees:
//   ready PID WINDOW X,Y,W,H   shown and focused; the line edit's global rectangle
//   text BASE64                the edit's text (UTF-8) after every change
//   key HEX                    a key pressed (its Qt key)
//   return                     Return pressed in the edit
//   press X,Y                  a mouse button pressed at that global point
// Runs until it is ended.
#include <cstdio>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Observer : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Each event reaches the window's QWindow and then a widget: the widget's copy only.
        if (!watched->isWidgetType()) return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::KeyPress)
            say("key " + QByteArray::number(static_cast<QKeyEvent*>(event)->key(), 16));
        if (event->type() == QEvent::MouseButtonPress) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            say("press " + QByteArray::number(at.x()) + ',' + QByteArray::number(at.y()));
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Typing probe"));
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    // A right click on a line edit opens its menu, which takes the keys that follow from
    // the edit for as long as it is open: what it reads back would hang on when the menu opened.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(edit);
    window.resize(360, 120);
    window.move(40, 40);

    Observer observer;
    app.installEventFilter(&observer);
    QObject::connect(edit, &QLineEdit::textChanged,
                     [](const QString& text) { say("text " + text.toUtf8().toBase64()); });
    QObject::connect(edit, &QLineEdit::returnPressed, [] { say("return"); });

    window.show();
    window.activateWindow();
    edit->setFocus();
    bool announced = false;
    QObject::connect(&app, &QApplication::focusChanged, &app, [&](QWidget*, QWidget* now) {
        if (announced || now != edit) return;
        announced = true;
        const QRect area(edit->mapToGlobal(QPoint(0, 0)), edit->size());
        say("ready " + QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
            QByteArray::number(window.winId()) + ' ' + QByteArray::number(area.x()) + ',' +
            QByteArray::number(area.y()) + ',' + QByteArray::number(area.width()) + ',' +
            QByteArray::number(area.height()));
    });
    // A window manager that came up after the window was shown did not focus it.
    QTimer activation;
    QObject::connect(&activation, &QTimer::timeout, &app, [&] {
        if (announced) return activation.stop();
        window.activateWindow();
    });
    activation.start(200);
    return QApplication::exec();
}
