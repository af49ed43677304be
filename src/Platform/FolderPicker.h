#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

namespace qm {

// Asks the user for a folder, for a new workspace. Main thread only.
class FolderPicker {
public:
    virtual ~FolderPicker();

    // The chosen folder as an absolute path with dot components removed; none
    // when the user cancels. Never fails otherwise.
    virtual QCoro::Task<std::optional<QString>> chooseFolder() = 0;
};

}  // namespace qm
