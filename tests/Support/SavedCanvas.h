#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Core/AppShell/TerminalPresentationMode.h"

namespace qm::test {

// One saved agent card of the active workspace.
struct SavedCard {
    QString title;
    AgentKind agent = AgentKind::shell;
    std::optional<TerminalAgentLaunchConfiguration> launchConfiguration;
    TerminalPresentationMode presentation = TerminalPresentationMode::terminal;
};

// Where the saved cards stand: left to right, `gap` apart, a new row once a card starts past
// `rowWidth` (none: one row).
struct SavedCardGrid {
    double width = 560;
    double height = 380;
    double gap = 40;
    std::optional<double> rowWidth;
};

// The active workspace "Delivery" on `folder` with the cards, as the application saves them
// under `support` for a user whose home is `home`; what failed, or none.
std::optional<QString> writeSavedCanvas(const QString& support, const QString& home, const QString& folder,
                                        const QList<SavedCard>& cards, const SavedCardGrid& grid = {});

}  // namespace qm::test
