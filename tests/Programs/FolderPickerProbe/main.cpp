// Loads the folder picker's dialog under the offscreen platform, answers it the
// way a user would and prints what the picker returned as one JSON document.
// The UI tests run it as a child: their own process has no GUI application.
//
//   folder-picker-probe <folder>
//     "dialog":    the dialog's title, accept label and kind, as loaded
//     "noWindow":  whether it showed without a window, and the answer
//     "accepted":  the answer when <folder>/inner/.. is chosen over a window
//                  ("shownOverWindow" false: the dialog could not show at all)
//     "rejected":  the answer when the dialog is cancelled

#include <cstdio>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include "UI/Window/QuickFolderPicker.h"

using namespace qm;

namespace {

QJsonValue answer(const std::optional<QString>& folder) { return folder ? QJsonValue(*folder) : QJsonValue(); }

QObject* openDialog(QuickFolderPicker& picker) {
    for (QObject* child : picker.children()) {
        if (child->property("visible").toBool()) return child;
    }
    return nullptr;
}

// Asks once; `respond` acts on the open dialog (if one opened) a turn later,
// unless the answer came first.
std::optional<QString> ask(QuickFolderPicker& picker, const std::function<void(QObject*)>& respond) {
    QObject turn;
    QTimer::singleShot(0, &turn, [&picker, respond] { respond(openDialog(picker)); });
    return QCoro::waitFor(picker.chooseFolder());
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QQmlEngine engine;
    QuickFolderPicker picker(engine);
    QJsonObject report;

    if (QObject* dialog = picker.makeDialog(nullptr)) {
        report.insert("dialog", QJsonObject{{"title", dialog->property("title").toString()},
                                            {"acceptLabel", dialog->property("acceptLabel").toString()},
                                            {"isFolderDialog", dialog->inherits("QQuickFolderDialog")}});
        delete dialog;
    }

    bool shownWithoutWindow = false;
    const auto alone = ask(picker, [&shownWithoutWindow](QObject* dialog) {
        shownWithoutWindow = dialog != nullptr;
        if (dialog) QMetaObject::invokeMethod(dialog, "reject");
    });
    report.insert("noWindow", QJsonObject{{"shown", shownWithoutWindow}, {"answer", answer(alone)}});

    QQuickWindow window;
    window.resize(800, 600);
    window.show();
    window.requestActivate();

    bool shownOverWindow = false;
    QObject* host = nullptr;
    const auto accepted = ask(picker, [&shownOverWindow, &host, &folder](QObject* dialog) {
        shownOverWindow = dialog != nullptr;
        if (!dialog) return;
        host = dialog->property("parentWindow").value<QObject*>();
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
        dialog->setProperty("selectedFolder", QUrl::fromLocalFile(folder + QStringLiteral("/inner/..")));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    report.insert("accepted", answer(accepted));
    report.insert("shownOverWindow", shownOverWindow);
    report.insert("hostIsWindow", host == &window);

    const auto rejected = ask(picker, [](QObject* dialog) {
        if (dialog) QMetaObject::invokeMethod(dialog, "reject");
    });
    report.insert("rejected", answer(rejected));

    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
