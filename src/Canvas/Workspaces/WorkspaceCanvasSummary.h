#pragma once

#include <QString>

namespace qm {

// What a workspace's canvas file holds, in numbers, for the gallery and tool results.
struct WorkspaceCanvasSummary {
    int terminals = 0;
    int browsers = 0;
    int captures = 0;  // image cards
    QString layout = QStringLiteral("autoGrid");
    int agents = 0;  // the terminals that run an agent rather than a shell

    bool operator==(const WorkspaceCanvasSummary&) const = default;
};

}  // namespace qm
