#include "UI/Window/WorkspaceGalleryModel.h"

#include <algorithm>

#include "Canvas/Store/CanvasLayoutMode.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/QuillmereWorkspace.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Settings/UpdateStatusModel.h"

namespace qm {

namespace {

QString countedNoun(int count, const QString& noun) {
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

WorkspaceGalleryModel::WorkspaceGalleryModel(CanvasStore& canvas, ErrorCenter& errors, FolderPicker* folderPicker,
                                             WorkspaceActions::Operations operations, QObject* parent)
    : QObject(parent),
      m_workspaces(canvas.workspaces()),
      m_actions(
          canvas, errors, folderPicker, std::move(operations),
          {.readyJoint = QStringLiteral(" will open in "), .renameNotice = WorkspaceActions::RenameNotice::announced}),
      m_cards(new AgentChatRowListModel({"name", "folderPath", "summaryLine", "layoutMode", "isActive", "canDelete"},
                                        this)),
      m_presets(new AgentChatRowListModel({"name"}, this)) {
    QList<AgentChatRowListModel::Row> presets;
    for (const CanvasLayoutMode mode : allCanvasLayoutModes()) presets.append({rawValue(mode), {displayName(mode)}});
    m_presets->update(std::move(presets));
    connect(&m_workspaces, &WorkspaceStore::workspacesChanged, this, &WorkspaceGalleryModel::refresh);
    connect(&m_workspaces, &WorkspaceStore::activeWorkspaceIDChanged, this, &WorkspaceGalleryModel::refresh);
    // The canvas is saved as the gallery opens: its card counts are read afresh then.
    connect(&m_workspaces, &WorkspaceStore::isShowingGalleryChanged, this, [this] {
        if (m_workspaces.isShowingGallery()) refresh();
    });
    refresh();
}

WorkspaceGalleryModel::~WorkspaceGalleryModel() = default;

void WorkspaceGalleryModel::setUpdates(UpdateStatusModel* updates) {
    if (m_updates == updates) return;
    disconnect(m_updatesConnection);
    m_updates = updates;
    if (updates)
        m_updatesConnection =
            connect(updates, &UpdateStatusModel::changed, this, &WorkspaceGalleryModel::updateAvailableChanged);
    Q_EMIT updatesChanged();
    Q_EMIT updateAvailableChanged();
}

bool WorkspaceGalleryModel::updateAvailable() const { return m_updates && m_updates->available(); }

bool WorkspaceGalleryModel::hasActiveWorkspace() const { return m_workspaces.activeWorkspace().has_value(); }

QString WorkspaceGalleryModel::activeName() const {
    const auto active = m_workspaces.activeWorkspace();
    return active ? DisplayText::singleLine(active->name) : QString();
}

QString WorkspaceGalleryModel::deleteRunningNotice() const {
    return m_deleteTarget ? m_actions.runningEndedByDelete(*m_deleteTarget) : QString();
}

QString WorkspaceGalleryModel::summaryLine(const WorkspaceCanvasSummary& summary) {
    // Agents are told apart from plain terminals; a canvas without agents reads as before.
    QString line;
    if (summary.agents > 0) line = countedNoun(summary.agents, QStringLiteral("agent")) + QStringLiteral(" \u00B7 ");
    const int shells = std::max(0, summary.terminals - summary.agents);
    if (shells > 0 || summary.agents == 0)
        line += countedNoun(shells, QStringLiteral("terminal")) + QStringLiteral(" \u00B7 ");
    return line + countedNoun(summary.browsers, QStringLiteral("browser"));
}

void WorkspaceGalleryModel::refresh() {
    const auto active = m_workspaces.activeWorkspaceID();
    const bool canDelete = m_workspaces.workspaces().size() > 1;
    QList<AgentChatRowListModel::Row> rows;
    for (const QuillmereWorkspace& workspace : m_workspaces.recentWorkspaces()) {
        const WorkspaceCanvasSummary summary = m_workspaces.summary(workspace.id);
        const CanvasLayoutMode mode = canvasLayoutModeFromRawValue(summary.layout).value_or(CanvasLayoutMode::autoGrid);
        rows.append({workspaceIdText(workspace.id),
                     {DisplayText::singleLine(workspace.name), DisplayText::singleLine(workspace.folderPath),
                      summaryLine(summary), rawValue(mode), active == workspace.id, canDelete}});
    }
    m_cards->update(std::move(rows));
    Q_EMIT workspacesChanged();
}

void WorkspaceGalleryModel::open(const QString& workspaceID) {
    if (const auto id = parseWorkspaceId(workspaceID)) m_actions.switchTo(*id);
}

void WorkspaceGalleryModel::openActive() {
    if (const auto active = m_workspaces.activeWorkspaceID()) m_actions.switchTo(*active);
}

void WorkspaceGalleryModel::chooseFolderAndCreate() { m_actions.chooseFolderAndCreate(); }

void WorkspaceGalleryModel::reveal(const QString& workspaceID) {
    if (const auto id = parseWorkspaceId(workspaceID)) m_actions.reveal(*id);
}

void WorkspaceGalleryModel::beginRename(const QString& workspaceID) {
    const auto id = parseWorkspaceId(workspaceID);
    const auto workspace = id ? m_workspaces.workspace(*id) : std::nullopt;
    if (!workspace) return;
    m_renameTarget = workspace->id;
    m_renameText = workspace->name;
    Q_EMIT renamingChanged();
}

void WorkspaceGalleryModel::commitRename(const QString& text) {
    if (!m_renameTarget) return;
    const QUuid target = *m_renameTarget;
    m_renameText = text;
    m_renameTarget.reset();
    Q_EMIT renamingChanged();
    m_actions.rename(target, text);
}

void WorkspaceGalleryModel::cancelRename() {
    if (!m_renameTarget) return;
    m_renameTarget.reset();
    Q_EMIT renamingChanged();
}

void WorkspaceGalleryModel::beginDelete(const QString& workspaceID) {
    const auto id = parseWorkspaceId(workspaceID);
    if (!id || !m_workspaces.workspace(*id)) return;
    m_deleteTarget = *id;
    Q_EMIT deletingChanged();
}

void WorkspaceGalleryModel::commitDelete() {
    if (!m_deleteTarget) return;
    const QUuid target = *m_deleteTarget;
    m_deleteTarget.reset();
    Q_EMIT deletingChanged();
    m_actions.remove(target);
}

void WorkspaceGalleryModel::cancelDelete() {
    if (!m_deleteTarget) return;
    m_deleteTarget.reset();
    Q_EMIT deletingChanged();
}

UpdateStatusModel* WorkspaceGalleryModel::updates() const { return m_updates; }

}  // namespace qm
