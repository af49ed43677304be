#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QWindow;

namespace qm {

// The texts of one save question: the name it proposes, the folder it opens in (none
// leaves that to the dialog) and the kinds of file it offers.
struct FileSaverRequest {
    QString title;
    QString proposedName;
    QString startingFolder;
    // Name filters as "PNG image (*.png)".
    QStringList nameFilters = {};
};

// Asks the user where to save a file, folders may be made on the way: an annotated
// image. Main thread only.
class FileSaver {
public:
    virtual ~FileSaver();

    // The chosen path, absolute with dot components removed; none when the user
    // cancels. Shown over `host` while it is visible, else over the application.
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(FileSaverRequest request, QWindow* host) = 0;
};

}  // namespace qm
