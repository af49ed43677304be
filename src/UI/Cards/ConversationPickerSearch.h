#pragma once

#include <optional>

#include <QPointer>
#include <QString>

#include "Agents/Catalog/AgentConversationPickerCatalog.h"
#include "Agents/Kinds/AgentKind.h"

class QObject;

namespace qm {

class CanvasViewModel;
class Clock;

// The catalog a picker owns for one presentation, over the user's home folder, and
// how the picker asks it: recent conversations come from the canvas's conversation
// catalog (none there lists nothing). The run is cancelled with it. Main thread.
class ConversationPickerSearch {
public:
    using Record = AgentConversationPickerCatalog::Record;

    ConversationPickerSearch(CanvasViewModel* canvas, Clock& clock, QObject* parent);
    ~ConversationPickerSearch();
    ConversationPickerSearch(const ConversationPickerSearch&) = delete;
    ConversationPickerSearch& operator=(const ConversationPickerSearch&) = delete;

    AgentConversationPickerCatalog& catalog() const { return *m_catalog; }
    Clock& clock() const { return m_clock; }

    // `agentID` is the agent's raw value; one that names no agent lists nothing.
    void start(const QString& agentID, const QString& directory, const QString& query, bool debounce, bool resuming);
    // Whether the catalog's last request was for this agent, folder and trimmed query,
    // so that what it shows answers what the picker asks now.
    bool answers(const QString& agentID, const QString& directory, const QString& query) const;
    // Asks again whether the conversation can be resumed now, for the agent of the last
    // request, and writes the answer into its listed record; none when nothing blocks it.
    std::optional<QString> recheckResumeBlock(const QString& conversationID);

private:
    QPointer<CanvasViewModel> m_canvas;
    Clock& m_clock;
    QPointer<AgentConversationPickerCatalog> m_catalog;
};

}  // namespace qm
