#include "UI/Window/QuickFilePicker.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QWindow>

#include "Foundation/Runtime/Logging.h"
#include "UI/Cards/FileBrowserModel.h"
#include "UI/Window/QuickDialogOutcome.h"

QM_LOGGING_CATEGORY(lcFilePicker, "file-picker")

namespace qm {

QuickFilePicker::QuickFilePicker(QQmlEngine& engine, std::function<QString()> workspaceFolder, QObject* parent)
    : QObject(parent), m_engine(&engine), m_workspaceFolder(std::move(workspaceFolder)) {}

QObject* QuickFilePicker::makeDialog(const FilePickerRequest& request, QWindow* host) {
    if (!m_engine) return nullptr;
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Quillmere/UI/FilePickerDialog.qml")));
    QObject* dialog = component.create();
    if (!dialog) {
        for (const QQmlError& error : component.errors())
            qCWarning(lcFilePicker, "event=dialog_not_loaded line=%d", error.line());
        return nullptr;
    }
    dialog->setParent(this);
    const QString start = quickDialogStartFolder(m_workspaceFolder ? m_workspaceFolder() : QString());
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(start));
    dialog->setProperty("title", request.title);
    dialog->setProperty("acceptLabel", request.acceptLabel);
    if (!request.nameFilters.isEmpty()) dialog->setProperty("nameFilters", request.nameFilters);
    if (request.selection == FilePickerSelection::one) QMetaObject::invokeMethod(dialog, "chooseOneFile");
    // Over the card's own window, as a sheet would be; else over the application.
    const bool overHost = host && host->isVisible();
    QWindow* parent = overHost ? host : quickDialogFallbackHost();
    if (parent) dialog->setProperty("parentWindow", QVariant::fromValue(parent));
    if (overHost) dialog->setProperty("modality", static_cast<int>(Qt::WindowModal));
    return dialog;
}

QObject* QuickFilePicker::makeSheet(const FilePickerRequest& request, QWindow* host) {
    if (!m_engine) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(host && host->isVisible() ? host : quickDialogFallbackHost());
    if (!window) {
        qCWarning(lcFilePicker, "event=sheet_without_window");
        return nullptr;
    }
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Quillmere/UI/FileBrowserSheet.qml")));
    QObject* sheet = component.create();
    if (!sheet) {
        for (const QQmlError& error : component.errors())
            qCWarning(lcFilePicker, "event=sheet_not_loaded line=%d", error.line());
        return nullptr;
    }
    sheet->setParent(this);
    const QString start = quickDialogStartFolder(m_workspaceFolder ? m_workspaceFolder() : QString());
    sheet->setProperty("browser", QVariant::fromValue(new FileBrowserModel(start, sheet)));
    sheet->setProperty("title", request.title);
    sheet->setProperty("message", request.message);
    sheet->setProperty("acceptLabel", request.acceptLabel);
    sheet->setProperty("parent", QVariant::fromValue(window->contentItem()));
    return sheet;
}

QCoro::Task<QStringList> QuickFilePicker::chooseFromSheet(FilePickerRequest request, QWindow* host) {
    QPointer<QuickFilePicker> self(this);
    QPointer<QObject> sheet = makeSheet(request, host);
    const bool accepted = co_await askQuickDialog(sheet, nullptr);
    if (!self || !sheet) co_return QStringList();
    const auto* browser = sheet->property("browser").value<FileBrowserModel*>();
    QStringList chosen;
    if (accepted && browser) chosen = browser->selectedPaths();
    sheet->deleteLater();
    co_return chosen;
}

QCoro::Task<QStringList> QuickFilePicker::chooseFiles(FilePickerRequest request, QWindow* host) {
    if (request.items == FilePickerItems::filesAndFolders) co_return co_await chooseFromSheet(std::move(request), host);
    QPointer<QuickFilePicker> self(this);
    QPointer<QObject> dialog = makeDialog(request, host);
    const bool accepted = co_await askQuickDialog(dialog, "QQuickFileDialogImpl");
    if (!self || !dialog) co_return QStringList();
    const QList<QUrl> chosen = dialog->property("selectedFiles").value<QList<QUrl>>();
    dialog->deleteLater();
    QStringList files;
    if (!accepted) co_return files;
    for (const QUrl& file : chosen) {
        if (file.isLocalFile()) files.append(QDir::cleanPath(file.toLocalFile()));
    }
    co_return files;
}

}  // namespace qm
