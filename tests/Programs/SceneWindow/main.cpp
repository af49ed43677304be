// A real, accessible window built from a scene file of the simulated desktop, so that a
// scene's controls can be read and pressed on a real desktop: the first window of the
// scene's first application (or of the one whose id is given), each element a Qt widget
// at its frame (relative to the window's) with the element's title as its accessible name
// and its identifier as its object name. Buttons, check boxes and text fields take their
// role's widget; a static text is a label; a group is a container of its children.
// A pressed button writes "pressed <title>" as a line to $QM_SCENE_WINDOW_LOG when that is
// set, else to standard output.
//
//   scene-window <scene.json> [application id]
//   (the scene may also come from $QM_SCENE_WINDOW_FILE)

#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "PlatformFakes/SimulatedDesktopScene.h"

namespace {

using qm::SimulatedElement;

void logPress(const QString& title) {
    const QString log = qEnvironmentVariable("QM_SCENE_WINDOW_LOG");
    const QByteArray line = "pressed " + title.toUtf8() + '\n';
    if (log.isEmpty()) {
        std::fputs(line.constData(), stdout);
        std::fflush(stdout);
        return;
    }
    QFile file(log);
    if (file.open(QIODevice::Append)) file.write(line);
}

QWidget* widgetFor(const SimulatedElement& element, QWidget* parent) {
    const QString& role = element.role;
    QWidget* widget = nullptr;
    if (role == u"AXButton") {
        auto* button = new QPushButton(element.title, parent);
        QObject::connect(button, &QPushButton::clicked, button, [title = element.title] { logPress(title); });
        widget = button;
    } else if (role == u"AXCheckBox") {
        auto* box = new QCheckBox(element.title, parent);
        box->setChecked(element.value == u"1");
        widget = box;
    } else if (role == u"AXTextField" || role == u"AXSecureTextField" || role == u"AXSearchField") {
        auto* field = new QLineEdit(element.value.value_or(QString()), parent);
        if (element.secure || role == u"AXSecureTextField") field->setEchoMode(QLineEdit::Password);
        widget = field;
    } else if (role == u"AXTextArea") {
        widget = new QPlainTextEdit(element.value.value_or(QString()), parent);
    } else if (role == u"AXStaticText") {
        widget = new QLabel(element.value.value_or(element.title), parent);
    } else {
        widget = new QWidget(parent);
    }
    widget->setAccessibleName(element.title);
    widget->setObjectName(element.identifier);
    widget->setEnabled(element.enabled);
    return widget;
}

// The element's children placed in `parent`, whose own top left is `origin` on the scene's screen.
void build(const SimulatedElement& element, QWidget* parent, QPoint origin) {
    for (const SimulatedElement& child : element.children) {
        QWidget* widget = widgetFor(child, parent);
        widget->setGeometry(child.frame.translated(-origin));
        widget->setVisible(!child.hidden);
        build(child, widget, child.frame.topLeft());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const QString path = arguments.size() > 1 ? arguments.at(1) : qEnvironmentVariable("QM_SCENE_WINDOW_FILE");
    const QString wanted = arguments.size() > 2 ? arguments.at(2) : QString();
    const auto scene = qm::SimulatedDesktopScene::load(path);
    if (!scene) {
        std::fprintf(stderr, "scene-window: %s\n", qPrintable(describe(scene.error())));
        return 2;
    }
    const qm::SimulatedApplication* chosen = nullptr;
    for (const qm::SimulatedApplication& candidate : *scene) {
        if ((wanted.isEmpty() || candidate.id == wanted) && !candidate.windows.empty()) {
            chosen = &candidate;
            break;
        }
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "scene-window: the scene has no such application with a window\n");
        return 2;
    }
    QApplication::setApplicationName(chosen->name);
    const qm::SimulatedWindow& scripted = chosen->windows.front();
    QWidget window;
    window.setWindowTitle(scripted.title);
    window.setAccessibleName(scripted.title);
    build(scripted.content, &window, scripted.frame.topLeft());
    window.resize(scripted.frame.size());
    window.move(scripted.frame.topLeft());
    window.show();
    return QApplication::exec();
}
