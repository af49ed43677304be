#include "Canvas/Store/WorldStateStore.h"

#include <algorithm>
#include <variant>
#include <vector>

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString textValue(const QJsonObject& entry, const QString& key, const QString& fallback) {
    const QJsonValue value = entry.value(key);
    return value.isString() ? value.toString() : fallback;
}

QJsonValue revisionValue(std::uint64_t revision) { return QJsonValue(static_cast<qint64>(revision)); }

}  // namespace

TerminalRuntimeState WorldStateStore::runtimeState(const TerminalSession& session) const {
    const TerminalRuntimeState state = session.runtimeState();
    // A chat card's terminal never starts: the card lives in its chat, as a card listing says.
    if (state != TerminalRuntimeState::exited || !m_canvas.isTerminalDestinationLive(session)) return state;
    return m_canvas.isTerminalDestinationReady(session) ? TerminalRuntimeState::ready
                                                        : TerminalRuntimeState::waitingForPrompt;
}

WorldStateStore::WorldStateStore(CanvasStore& canvas, TerminalManager& terminals, TaskLineProvider terminalTaskSummary,
                                 QObject* parent)
    : QObject(parent), terminalTaskSummary(std::move(terminalTaskSummary)), m_canvas(canvas), m_terminals(terminals) {}

std::optional<QString> WorldStateStore::frontmostAppName() const {
    if (!frontmostApplication) return std::nullopt;
    const std::optional<FrontmostApplication> front = frontmostApplication();
    if (!front || front->appId == ownAppId) return std::nullopt;
    if (!front->localizedName || front->localizedName->isEmpty()) return std::nullopt;
    return front->localizedName;
}

QStringList WorldStateStore::terminalLines() const {
    QSet<QUuid> onCanvas;
    for (const CanvasNode& node : m_canvas.nodes()) {
        if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content))
            onCanvas.insert(terminal->sessionID);
    }

    std::vector<const TerminalSession*> sessions;
    for (const TerminalSession* session : m_terminals.sessions()) {
        if (session && onCanvas.contains(session->id)) sessions.push_back(session);
    }
    std::ranges::stable_sort(sessions, {}, [](const TerminalSession* session) { return session->createdSeq; });

    const bool focusStack = m_canvas.tiler().layoutMode() == CanvasLayoutMode::focusStack;
    const std::optional<QUuid> primary = m_canvas.primaryTileNodeID();

    QStringList lines;
    lines.reserve(static_cast<qsizetype>(sessions.size()));
    for (const TerminalSession* session : sessions) {
        QString line = QStringLiteral("terminal ") + quoted(session->title());
        line += QStringLiteral(" agent=") + displayName(session->agent);
        line += QStringLiteral(" id=") + session->id.toString(QUuid::WithoutBraces).toUpper().left(8);
        line += QStringLiteral(" dir=") + session->directory;
        line += QStringLiteral(" state=") + rawValue(runtimeState(*session));
        line += QStringLiteral(" composer=") + rawValue(session->deliveryComposerState());
        if (!focusStack)
            line += QStringLiteral(" layout_role=tile");
        else if (primary == session->id)
            line += QStringLiteral(" layout_role=primary");
        else
            line += QStringLiteral(" layout_role=stack");
        if (terminalTaskSummary) {
            if (const std::optional<QString> task = terminalTaskSummary(session->id))
                line += QStringLiteral(" task=") + *task;
        }
        lines.append(line);
    }
    return lines;
}

QStringList WorldStateStore::otherCardLines() const {
    QStringList lines;
    const QJsonArray overview = m_canvas.overview();
    for (const QJsonValue& value : overview) {
        const QJsonObject entry = value.toObject();
        const QString kind = textValue(entry, QStringLiteral("type"), QStringLiteral("node"));
        if (kind == QLatin1String("terminal")) continue;
        const QString title = textValue(entry, QStringLiteral("title"), {});
        const QString id = textValue(entry, QStringLiteral("id"), {});
        if (kind == QLatin1String("browser")) {
            lines.append(QStringLiteral("browser ") + quoted(title) + QStringLiteral(" id=") + id +
                         QStringLiteral(" url=") + textValue(entry, QStringLiteral("url"), {}) +
                         QStringLiteral(" layout_role=") +
                         textValue(entry, QStringLiteral("layout_role"), QStringLiteral("tile")));
        } else {
            lines.append(kind + QLatin1Char(' ') + quoted(title) + QStringLiteral(" id=") + id);
        }
    }
    return lines;
}

std::optional<QString> WorldStateStore::activeWorkspaceLine() const {
    const WorkspaceStore& workspaces = m_canvas.workspaces();
    const std::optional<QUuid> activeId = workspaces.activeWorkspaceID();
    if (!activeId) return std::nullopt;
    const std::optional<QuillmereWorkspace> active = workspaces.workspace(*activeId);
    if (!active) return std::nullopt;
    return active->name + QStringLiteral(" folder=") + active->folderPath;
}

WorldStateStore::Snapshot WorldStateStore::refreshedSnapshot() {
    Snapshot snapshot;
    snapshot.frontmostApp = frontmostAppName();
    snapshot.canvasNodes = terminalLines() + otherCardLines();
    snapshot.activeWorkspace = activeWorkspaceLine();

    const QChar separator(0x0001);
    const QString serialized = snapshot.frontmostApp.value_or(QString()) + separator +
                               snapshot.activeWorkspace.value_or(QString()) + separator +
                               snapshot.canvasNodes.join(QLatin1Char('\n'));
    if (serialized != m_lastSerialized) {
        m_lastSerialized = serialized;
        ++m_revision;  // unsigned: wraps
    }
    return snapshot;
}

QJsonObject WorldStateStore::basePayload(const Snapshot& snapshot) const {
    QJsonObject payload{{QStringLiteral("rev"), revisionValue(m_revision)}};
    if (snapshot.activeWorkspace) payload.insert(QStringLiteral("active_workspace"), *snapshot.activeWorkspace);
    if (snapshot.frontmostApp) payload.insert(QStringLiteral("frontmost_mac_app"), *snapshot.frontmostApp);
    return payload;
}

WorldStateStore::ToolResponseWorldState WorldStateStore::toolResponseWorldState() {
    const Snapshot snapshot = refreshedSnapshot();
    QJsonObject payload = basePayload(snapshot);
    if (m_revision != m_lastDeliveredRevision) {
        payload.insert(QStringLiteral("canvas_nodes"), QJsonArray::fromStringList(snapshot.canvasNodes));
        payload.insert(QStringLiteral("note"), liveSnapshotNote);
    }
    return {payload, m_revision};
}

QJsonObject WorldStateStore::fullSnapshotPayload() {
    const Snapshot snapshot = refreshedSnapshot();
    QJsonObject payload = basePayload(snapshot);
    payload.insert(QStringLiteral("canvas_nodes"), QJsonArray::fromStringList(snapshot.canvasNodes));
    payload.insert(QStringLiteral("note"), completeSnapshotNote);
    return payload;
}

void WorldStateStore::markConnectionSnapshotDelivered() {
    refreshedSnapshot();
    m_lastDeliveredRevision = m_revision;
}

void WorldStateStore::markDelivered(std::uint64_t revision) { m_lastDeliveredRevision = revision; }

}  // namespace qm
