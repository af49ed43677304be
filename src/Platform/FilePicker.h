#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QWindow;

namespace qm {

// The texts of one file question.
struct FilePickerRequest {
    QString title;
    QString message;
    QString acceptLabel;
};

// Asks the user for files (one or several), for a chat card's attachments. Main
// thread only.
class FilePicker {
public:
    virtual ~FilePicker();

    // The chosen files as absolute paths with dot components removed; empty when the
    // user cancels or chooses nothing. Shown over `host` while it is visible, else over
    // the application. Never fails otherwise.
    virtual QCoro::Task<QStringList> chooseFiles(FilePickerRequest request, QWindow* host) = 0;
};

}  // namespace qm
