#include "UI/Canvas/CanvasNodeListModel.h"

#include <QHash>

#include "Agents/Kinds/AgentProfile.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

CanvasNodeListModel::CanvasNodeListModel(CanvasStore& canvas, QObject* parent)
    : QAbstractListModel(parent), m_canvas(canvas) {
    m_rows.reserve(canvas.nodes().size());
    for (const CanvasNode& node : canvas.nodes()) m_rows.append(rowOf(node));
    followPageTitles();
    connect(&canvas, &CanvasStore::nodesChanged, this, &CanvasNodeListModel::sync);
    // Session titles show on terminal cards.
    connect(&canvas.terminals(), &TerminalManager::sessionsChanged, this, &CanvasNodeListModel::syncSoon);
}

int CanvasNodeListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CanvasNodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case nodeIDRole: return row.id.toString(QUuid::WithoutBraces);
    case titleRole: return row.title;
    case nodeXRole: return row.position.x();
    case nodeYRole: return row.position.y();
    case nodeWidthRole: return row.size.width();
    case nodeHeightRole: return row.size.height();
    case nodeZRole: return row.z;
    case kindRole: return row.kind;
    case agentNameRole: return row.agentName;
    case headerSymbolRole: return row.headerSymbol;
    case tintRole: return row.tint;
    case isThumbnailRole: return row.isThumbnail;
    default: return {};
    }
}

CanvasNodeListModel::Row CanvasNodeListModel::rowOf(const CanvasNode& node, const Row* shown) const {
    const auto* terminal = std::get_if<TerminalNodeContent>(&node.content);
    Row row{.id = node.id,
            .position = node.position,
            .size = node.size,
            .z = node.z,
            .kind = kindName(node),
            .isThumbnail = node.imagePresentation == ImageNodePresentation::thumbnail,
            .sourceTitle = sourceTitle(m_canvas, node),
            .agent = terminal ? std::optional<AgentKind>(terminal->agent) : std::nullopt};
    if (shown && shown->sourceTitle == row.sourceTitle) {
        row.title = shown->title;
    } else {
        row.title = DisplayText::withoutControlOrBidiCharacters(row.sourceTitle);
    }
    if (shown && shown->kind == row.kind && shown->agent == row.agent) {
        row.agentName = shown->agentName;
        row.headerSymbol = shown->headerSymbol;
        row.tint = shown->tint;
    } else {
        row.agentName = terminal ? displayName(terminal->agent) : QString();
        row.headerSymbol = headerSymbol(node);
        row.tint = agentTint(node);
    }
    return row;
}

QList<int> CanvasNodeListModel::changedRoles(const Row& shown, const Row& next) {
    QList<int> roles;
    if (shown.title != next.title) roles.append(titleRole);
    if (shown.position.x() != next.position.x()) roles.append(nodeXRole);
    if (shown.position.y() != next.position.y()) roles.append(nodeYRole);
    if (shown.size.width() != next.size.width()) roles.append(nodeWidthRole);
    if (shown.size.height() != next.size.height()) roles.append(nodeHeightRole);
    if (shown.z != next.z) roles.append(nodeZRole);
    if (shown.kind != next.kind) roles.append(kindRole);
    if (shown.agentName != next.agentName) roles.append(agentNameRole);
    if (shown.headerSymbol != next.headerSymbol) roles.append(headerSymbolRole);
    if (shown.tint != next.tint) roles.append(tintRole);
    if (shown.isThumbnail != next.isThumbnail) roles.append(isThumbnailRole);
    return roles;
}

QHash<int, QByteArray> CanvasNodeListModel::roleNames() const {
    return {{nodeIDRole, "nodeID"},       {titleRole, "title"},
            {nodeXRole, "nodeX"},         {nodeYRole, "nodeY"},
            {nodeWidthRole, "nodeWidth"}, {nodeHeightRole, "nodeHeight"},
            {nodeZRole, "nodeZ"},         {kindRole, "kind"},
            {agentNameRole, "agentName"}, {headerSymbolRole, "headerSymbol"},
            {tintRole, "tint"},           {isThumbnailRole, "isThumbnail"}};
}

QString CanvasNodeListModel::cardTitle(const CanvasStore& canvas, const CanvasNode& node) {
    // A session's title may come from its program by escape sequence: shown as typed,
    // with nothing that could break the line or reorder what a reader sees.
    return DisplayText::withoutControlOrBidiCharacters(sourceTitle(canvas, node));
}

QString CanvasNodeListModel::sourceTitle(const CanvasStore& canvas, const CanvasNode& node) {
    if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content)) {
        if (const TerminalSession* session = canvas.terminals().session(terminal->sessionID)) return session->title();
    }
    // A browser card shows its page's title, which the page chose.
    if (const auto* browser = std::get_if<BrowserNodeContent>(&node.content); browser && browser->model)
        return browser->model->pageTitle();
    return node.title;
}

QString CanvasNodeListModel::kindName(const CanvasNode& node) {
    if (node.isImage()) return QStringLiteral("image");
    if (node.isBrowser()) return QStringLiteral("browser");
    return QStringLiteral("terminal");
}

QColor CanvasNodeListModel::agentTint(const CanvasNode& node) {
    if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content)) {
        const AgentTint t = tint(terminal->agent);
        return QColor::fromRgbF(float(t.red), float(t.green), float(t.blue), float(t.opacity));
    }
    return {};
}

QString CanvasNodeListModel::headerSymbol(const CanvasNode& node) {
    if (node.isImage()) return QStringLiteral("photo");
    if (node.isBrowser()) return QStringLiteral("globe");
    return QString::fromLatin1(agentProfile(std::get<TerminalNodeContent>(node.content).agent).cardSymbol);
}

void CanvasNodeListModel::followPageTitles() {
    for (const CanvasNode& node : m_canvas.nodes()) {
        const auto* browser = std::get_if<BrowserNodeContent>(&node.content);
        if (browser && browser->model)
            connect(browser->model.get(), &BrowserNodeModel::changed, this, &CanvasNodeListModel::sync,
                    Qt::UniqueConnection);
    }
}

void CanvasNodeListModel::syncSoon() {
    if (m_syncQueued) return;
    m_syncQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_syncQueued = false;
            sync();
        },
        Qt::QueuedConnection);
}

void CanvasNodeListModel::sync() {
    followPageTitles();
    const QList<CanvasNode>& nodes = m_canvas.nodes();
    QHash<QUuid, qsizetype> nextRows;
    nextRows.reserve(nodes.size());
    for (qsizetype row = 0; row < nodes.size(); ++row) nextRows.insert(nodes[row].id, row);
    const int before = count();

    for (qsizetype row = m_rows.size() - 1; row >= 0; --row) {
        if (nextRows.contains(m_rows[row].id)) continue;
        // A run of removed rows goes at once.
        qsizetype first = row;
        while (first > 0 && !nextRows.contains(m_rows[first - 1].id)) --first;
        beginRemoveRows({}, int(first), int(row));
        m_rows.remove(first, row - first + 1);
        endRemoveRows();
        row = first;
    }
    // Kept cards that changed places move to them, so their views live on (a swap's
    // flash plays on the views that saw the swap); new cards are inserted where they stand.
    qsizetype kept = 0;
    for (const CanvasNode& node : nodes) {
        qsizetype from = kept;
        while (from < m_rows.size() && m_rows[from].id != node.id) ++from;
        if (from == m_rows.size()) continue;
        if (from != kept) {
            beginMoveRows({}, int(from), int(from), {}, int(kept));
            m_rows.move(from, kept);
            endMoveRows();
        }
        ++kept;
    }
    for (qsizetype row = 0; row < nodes.size(); ++row) {
        if (row < m_rows.size() && m_rows[row].id == nodes[row].id) continue;
        beginInsertRows({}, int(row), int(row));
        m_rows.insert(row, rowOf(nodes[row]));
        endInsertRows();
    }
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        Row next = rowOf(nodes[row], &m_rows[row]);
        const QList<int> roles = changedRoles(m_rows[row], next);
        if (roles.isEmpty()) continue;
        m_rows[row] = std::move(next);
        Q_EMIT dataChanged(index(int(row)), index(int(row)), roles);
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace qm
