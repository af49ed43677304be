#include "UI/Window/QuickFileSaver.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>

#include "Foundation/Runtime/Logging.h"
#include "UI/Window/QuickDialogOutcome.h"

QM_LOGGING_CATEGORY(lcFileSaver, "file-saver")

namespace qm {

QuickFileSaver::QuickFileSaver(QQmlEngine& engine, QObject* parent) : QObject(parent), m_engine(&engine) {}

QObject* QuickFileSaver::makeDialog(const FileSaverRequest& request, QWindow* host) {
    if (!m_engine) return nullptr;
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Quillmere/UI/FileSaverDialog.qml")));
    QObject* dialog = component.create();
    if (!dialog) {
        for (const QQmlError& error : component.errors())
            qCWarning(lcFileSaver, "event=dialog_not_loaded line=%d", error.line());
        return nullptr;
    }
    dialog->setParent(this);
    const QString start = quickDialogStartFolder(request.startingFolder);
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(start));
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(QDir(start).filePath(request.proposedName)));
    dialog->setProperty("title", request.title);
    if (!request.nameFilters.isEmpty()) dialog->setProperty("nameFilters", request.nameFilters);
    const bool overHost = host && host->isVisible();
    QWindow* parent = overHost ? host : quickDialogFallbackHost();
    if (parent) dialog->setProperty("parentWindow", QVariant::fromValue(parent));
    if (overHost) dialog->setProperty("modality", static_cast<int>(Qt::WindowModal));
    return dialog;
}

QCoro::Task<std::optional<QString>> QuickFileSaver::chooseSaveFile(FileSaverRequest request, QWindow* host) {
    QPointer<QuickFileSaver> self(this);
    QPointer<QObject> dialog = makeDialog(request, host);
    const bool accepted = co_await askQuickDialog(dialog, "QQuickFileDialogImpl");
    if (!self || !dialog) co_return std::nullopt;
    const QUrl chosen = dialog->property("selectedFile").toUrl();
    dialog->deleteLater();
    if (!accepted || !chosen.isLocalFile()) co_return std::nullopt;
    co_return QDir::cleanPath(chosen.toLocalFile());
}

}  // namespace qm
