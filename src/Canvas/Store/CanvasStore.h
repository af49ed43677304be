#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include "Canvas/Store/CanvasLayoutMode.h"
#include "Canvas/Store/CanvasNode.h"
#include "Core/AppShell/TerminalPresentationMode.h"

namespace qm {

class AgentChatManager;
class TerminalManager;
class WorkspaceStore;

// Stand-in until this service is built: it keeps the interface the container
// calls and holds only the cards and layout put in it; nothing is loaded or saved.
class CanvasStore : public QObject {
public:
    CanvasStore(TerminalManager& terminals, WorkspaceStore& workspaces, AgentChatManager& chats,
                QObject* parent = nullptr)
        : QObject(parent), m_workspaces(workspaces) {
        (void)terminals;
        (void)chats;
    }

    std::function<TerminalPresentationMode()> defaultAgentPresentationProvider;

    WorkspaceStore& workspaces() const { return m_workspaces; }

    const QList<CanvasNode>& nodes() const { return m_nodes; }
    void setNodes(QList<CanvasNode> nodes) { m_nodes = std::move(nodes); }

    CanvasLayoutMode layoutMode() const { return m_layoutMode; }
    void setLayoutMode(CanvasLayoutMode mode) { m_layoutMode = mode; }

    // The first card in card order that is not an image.
    std::optional<QUuid> primaryTileNodeID() const {
        for (const CanvasNode& node : m_nodes) {
            if (!std::holds_alternative<ImageNodeContent>(node.content)) return node.id;
        }
        return std::nullopt;
    }

    QSet<QUuid> activeTerminalSessionIDs() const {
        QSet<QUuid> ids;
        for (const CanvasNode& node : m_nodes) {
            if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content)) ids.insert(terminal->sessionID);
        }
        return ids;
    }

    // One object per card in card order, with the keys "id", "type", "title",
    // "layout_role" (not for images) and "url" (browsers only).
    QJsonArray overview() const {
        QJsonArray entries;
        const std::optional<QUuid> primary = primaryTileNodeID();
        for (const CanvasNode& node : m_nodes) {
            QJsonObject entry{{QStringLiteral("id"), node.id.toString(QUuid::WithoutBraces).toUpper().left(8)},
                              {QStringLiteral("title"), node.title}};
            if (std::holds_alternative<TerminalNodeContent>(node.content))
                entry.insert(QStringLiteral("type"), QStringLiteral("terminal"));
            if (std::holds_alternative<ImageNodeContent>(node.content))
                entry.insert(QStringLiteral("type"), QStringLiteral("image"));
            if (const auto* browser = std::get_if<BrowserNodeContent>(&node.content)) {
                entry.insert(QStringLiteral("type"), QStringLiteral("browser"));
                entry.insert(QStringLiteral("url"), browser->currentURLString);
            }
            if (!std::holds_alternative<ImageNodeContent>(node.content)) {
                QString role = QStringLiteral("tile");
                if (m_layoutMode == CanvasLayoutMode::focusStack)
                    role = primary == node.id ? QStringLiteral("primary") : QStringLiteral("stack");
                entry.insert(QStringLiteral("layout_role"), role);
            }
            entries.append(entry);
        }
        return entries;
    }

    // Returns the id of the added image card; none while cards cannot be made.
    std::optional<QUuid> addCapturedImage(const QString& filePath, const QString& title) {
        (void)filePath;
        (void)title;
        return std::nullopt;
    }
    QCoro::Task<QStringList> restore(std::stop_token stop) {
        (void)stop;
        co_return QStringList{};
    }
    void persist() {}

private:
    WorkspaceStore& m_workspaces;
    QList<CanvasNode> m_nodes;
    CanvasLayoutMode m_layoutMode = CanvasLayoutMode::autoGrid;
};

}  // namespace qm
