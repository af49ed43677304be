#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;

// Finding files by name or content. No index of this computer's files is asked: every
// search walks the folder's tree, bounded, and says how complete that walk was. Main
// thread.
class FileSearchTool {
public:
    static inline const QString completeNote = QStringLiteral(
        "The bounded filesystem scan completed for this folder, excluding symlink targets and package contents.");
    static inline const QString incompleteNote = QStringLiteral(
        "The bounded filesystem scan stopped before it covered this folder. It excludes symlink targets/package "
        "contents and only reads small UTF-8 text files for content; narrow the folder to complete an incomplete "
        "scan.");

    // `toolkit` outlives these tools.
    explicit FileSearchTool(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    // The search_files call with the router's defaults applied.
    QCoro::Task<QJsonObject> searchFiles(QJsonObject args, EffectCancellationTokenPtr token);

private:
    DesktopToolkit& m_toolkit;
};

}  // namespace qm
