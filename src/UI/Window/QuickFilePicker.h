#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

#include "Platform/FilePicker.h"

class QQmlEngine;
class QWindow;

namespace qm {

// The application's file picker: the Qt Quick file dialog for several files, modal
// to the host window while it is visible, else application-modal over the focused
// window. Qt's file dialog has no message area, so the request's message is not
// shown. A question that offers folders too gets our own sheet (FileBrowserSheet),
// which Qt's dialogs cannot be: on the host window while it is visible, else on the
// focused one, with the message under the title. Main thread only. A dialog that
// cannot be shown answers as cancelled.
class QuickFilePicker final : public QObject, public FilePicker {
    Q_OBJECT
public:
    // `workspaceFolder`: the folder of the workspace shown now, empty when none; the
    // dialog opens there.
    QuickFilePicker(QQmlEngine& engine, std::function<QString()> workspaceFolder, QObject* parent = nullptr);

    QCoro::Task<QStringList> chooseFiles(FilePickerRequest request, QWindow* host) override;

    // The dialog object as made for one question, not yet open; null when the
    // component does not load (its errors are logged).
    QObject* makeDialog(const FilePickerRequest& request, QWindow* host);
    // The same for a question of files and folders: the sheet, placed on its window
    // with its own FileBrowserModel, not yet open.
    QObject* makeSheet(const FilePickerRequest& request, QWindow* host);

private:
    QCoro::Task<QStringList> chooseFromSheet(FilePickerRequest request, QWindow* host);

    QPointer<QQmlEngine> m_engine;
    std::function<QString()> m_workspaceFolder;
};

}  // namespace qm
