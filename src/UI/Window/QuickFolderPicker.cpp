#include "UI/Window/QuickFolderPicker.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>

#include "Foundation/Runtime/Logging.h"
#include "UI/Window/QuickDialogOutcome.h"

QM_LOGGING_CATEGORY(lcFolderPicker, "folder-picker")

namespace qm {

QuickFolderPicker::QuickFolderPicker(QQmlEngine& engine, std::function<QString()> workspaceFolder, QObject* parent)
    : QObject(parent), m_engine(&engine), m_workspaceFolder(std::move(workspaceFolder)) {}

QObject* QuickFolderPicker::makeDialog(QWindow* host) {
    if (!m_engine) return nullptr;
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Quillmere/UI/FolderPickerDialog.qml")));
    QObject* dialog = component.create();
    if (!dialog) {
        for (const QQmlError& error : component.errors())
            qCWarning(lcFolderPicker, "event=dialog_not_loaded line=%d", error.line());
        return nullptr;
    }
    dialog->setParent(this);
    const QString start = quickDialogStartFolder(m_workspaceFolder ? m_workspaceFolder() : QString());
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(start));
    if (host) dialog->setProperty("parentWindow", QVariant::fromValue(host));
    return dialog;
}

QCoro::Task<std::optional<QString>> QuickFolderPicker::chooseFolder() {
    QPointer<QuickFolderPicker> self(this);
    QPointer<QObject> dialog = makeDialog(quickDialogFallbackHost());
    const bool accepted = co_await askQuickDialog(dialog, "QQuickFolderDialogImpl");
    if (!self || !dialog) co_return std::nullopt;
    const QUrl folder = dialog->property("selectedFolder").toUrl();
    dialog->deleteLater();
    if (!accepted || !folder.isLocalFile()) co_return std::nullopt;
    co_return QDir::cleanPath(folder.toLocalFile());
}

}  // namespace qm
