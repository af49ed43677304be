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
//
//   folder-picker-probe <folder> files
//     the same for the attach dialog of the file picker ("dialog", "accepted" when
//     <folder>/inner/../a.txt is chosen over a host window, "hostIsWindow",
//     "windowModal", "rejected")

#include <cstdio>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include "UI/Window/QuickFilePicker.h"
#include "UI/Window/QuickFolderPicker.h"

using namespace qm;

namespace {

QJsonValue answer(const std::optional<QString>& folder) { return folder ? QJsonValue(*folder) : QJsonValue(); }

QObject* openDialog(QObject& picker) {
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

QStringList askFiles(QuickFilePicker& picker, const FilePickerRequest& request, QWindow* host,
                     const std::function<void(QObject*)>& respond) {
    QObject turn;
    QTimer::singleShot(0, &turn, [&picker, respond] { respond(openDialog(picker)); });
    return QCoro::waitFor(picker.chooseFiles(request, host));
}

int probeFiles(QQmlEngine& engine, const QString& folder) {
    QuickFilePicker picker(engine, {});
    const FilePickerRequest request{QStringLiteral("Attach to Codex"), QStringLiteral("Sent with the next message."),
                                    QStringLiteral("Attach")};
    QJsonObject report;
    if (QObject* dialog = picker.makeDialog(request, nullptr)) {
        report.insert("dialog", QJsonObject{{"title", dialog->property("title").toString()},
                                            {"acceptLabel", dialog->property("acceptLabel").toString()},
                                            {"fileMode", dialog->property("fileMode").toInt()},
                                            {"isFileDialog", dialog->inherits("QQuickFileDialog")}});
        delete dialog;
    }
    FilePickerRequest single = request;
    single.nameFilters = {QStringLiteral("Images (*.png *.jpg)")};
    single.selection = FilePickerSelection::one;
    if (QObject* dialog = picker.makeDialog(single, nullptr)) {
        report.insert(
            "single",
            QJsonObject{{"fileMode", dialog->property("fileMode").toInt()},
                        {"nameFilters", QJsonArray::fromStringList(dialog->property("nameFilters").toStringList())}});
        delete dialog;
    }

    QQuickWindow window;
    window.resize(800, 600);
    window.show();
    window.requestActivate();

    bool shown = false;
    QObject* host = nullptr;
    int modality = -1;
    const QStringList accepted = askFiles(picker, request, &window, [&](QObject* dialog) {
        shown = dialog != nullptr;
        if (!dialog) return;
        host = dialog->property("parentWindow").value<QObject*>();
        modality = dialog->property("modality").toInt();
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
        const QUrl chosen = QUrl::fromLocalFile(folder + QStringLiteral("/inner/../a.txt"));
        dialog->setProperty("selectedFile", chosen);
        // Qt's own dialog answers with what its view has selected: select there, as a click would.
        for (QObject* object : window.findChildren<QObject*>()) {
            if (object->inherits("QQuickFileDialogImpl")) object->setProperty("selectedFile", chosen);
        }
        QMetaObject::invokeMethod(dialog, "accept");
    });
    report.insert("accepted", QJsonArray::fromStringList(accepted));
    report.insert("shownOverWindow", shown);
    report.insert("hostIsWindow", host == &window);
    report.insert("windowModal", modality == Qt::WindowModal);

    const QStringList rejected = askFiles(picker, request, &window, [](QObject* dialog) {
        if (dialog) QMetaObject::invokeMethod(dialog, "reject");
    });
    report.insert("rejected", QJsonArray::fromStringList(rejected));

    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QQmlEngine engine;
    if (argc > 2 && QByteArray(argv[2]) == "files") return probeFiles(engine, folder);
    QuickFolderPicker picker(engine, {});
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
