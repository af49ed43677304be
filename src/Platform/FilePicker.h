#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QWindow;

namespace qm {

// How many files one question takes.
enum class FilePickerSelection { several, one };

// What one question offers: files only, or files and folders together.
enum class FilePickerItems { files, filesAndFolders };

// The texts of one file question, the kinds of file it offers and how many it takes.
struct FilePickerRequest {
    QString title;
    QString message;
    QString acceptLabel;
    // Name filters as "Images (*.png *.jpg)"; none offers every file.
    QStringList nameFilters = {};
    FilePickerSelection selection = FilePickerSelection::several;
    FilePickerItems items = FilePickerItems::files;
};

// Asks the user for files (one or several), or files and folders: a chat card's
// attachments, the wallpaper. Main thread only.
class FilePicker {
public:
    virtual ~FilePicker();

    // The chosen files (and folders, when offered) as absolute paths with dot
    // components removed; empty when the user cancels or chooses nothing. Shown over
    // `host` while it is visible, else over the application. Never fails otherwise.
    virtual QCoro::Task<QStringList> chooseFiles(FilePickerRequest request, QWindow* host) = 0;
};

}  // namespace qm
