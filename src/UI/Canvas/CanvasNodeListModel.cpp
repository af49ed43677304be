#include "UI/Canvas/CanvasNodeListModel.h"

#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/Launch/AgentProfile.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

QList<QUuid> idsOf(const QList<CanvasNode>& nodes) {
    QList<QUuid> ids;
    ids.reserve(nodes.size());
    for (const CanvasNode& node : nodes) ids.append(node.id);
    return ids;
}

QString kindName(const CanvasNode& node) {
    if (node.isImage()) return QStringLiteral("image");
    if (node.isBrowser()) return QStringLiteral("browser");
    return QStringLiteral("terminal");
}

}  // namespace

CanvasNodeListModel::CanvasNodeListModel(CanvasStore& canvas, QObject* parent)
    : QAbstractListModel(parent), m_canvas(canvas), m_ids(idsOf(canvas.nodes())) {
    connect(&canvas, &CanvasStore::nodesChanged, this, &CanvasNodeListModel::sync);
    // Session titles show on terminal cards.
    connect(&canvas.terminals(), &TerminalManager::sessionsChanged, this, &CanvasNodeListModel::sync);
}

int CanvasNodeListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CanvasNodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_ids.size()) return {};
    const std::optional<CanvasNode> node = m_canvas.node(m_ids[index.row()]);
    if (!node) return {};
    switch (role) {
    case nodeIDRole: return node->id.toString(QUuid::WithoutBraces);
    case titleRole: return cardTitle(m_canvas, *node);
    case nodeXRole: return node->position.x();
    case nodeYRole: return node->position.y();
    case nodeWidthRole: return node->size.width();
    case nodeHeightRole: return node->size.height();
    case nodeZRole: return node->z;
    case kindRole: return kindName(*node);
    case agentNameRole: {
        const auto* terminal = std::get_if<TerminalNodeContent>(&node->content);
        return terminal ? displayName(terminal->agent) : QString();
    }
    case headerSymbolRole: return headerSymbol(*node);
    case tintRole: return cardTint(*node);
    case isThumbnailRole: return node->imagePresentation == ImageNodePresentation::thumbnail;
    default: return {};
    }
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
    if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content)) {
        if (const TerminalSession* session = canvas.terminals().session(terminal->sessionID))
            return DisplayText::withoutControlOrBidiCharacters(session->title());
    }
    return DisplayText::withoutControlOrBidiCharacters(node.title);
}

QColor CanvasNodeListModel::cardTint(const CanvasNode& node) {
    if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content)) {
        const AgentTint t = tint(terminal->agent);
        return QColor::fromRgbF(float(t.red), float(t.green), float(t.blue), float(t.opacity));
    }
    if (node.isImage()) return QColor::fromRgbF(0.55f, 0.75f, 0.95f);
    return QColor::fromRgbF(0.45f, 0.82f, 0.88f);
}

QString CanvasNodeListModel::headerSymbol(const CanvasNode& node) {
    if (node.isImage()) return QStringLiteral("photo");
    if (node.isBrowser()) return QStringLiteral("globe");
    return QString::fromLatin1(agentProfile(std::get<TerminalNodeContent>(node.content).agent).cardSymbol);
}

void CanvasNodeListModel::sync() {
    const QList<QUuid> next = idsOf(m_canvas.nodes());
    const int before = count();
    for (qsizetype row = m_ids.size() - 1; row >= 0; --row) {
        if (next.contains(m_ids[row])) continue;
        beginRemoveRows({}, int(row), int(row));
        m_ids.removeAt(row);
        endRemoveRows();
    }
    // Insert new cards where they stand, as long as the kept cards keep their order.
    QList<QUuid> kept;
    for (const QUuid& id : next) {
        if (m_ids.contains(id)) kept.append(id);
    }
    if (kept != m_ids) {
        beginResetModel();
        m_ids = next;
        endResetModel();
    } else {
        for (qsizetype row = 0; row < next.size(); ++row) {
            if (row < m_ids.size() && m_ids[row] == next[row]) continue;
            beginInsertRows({}, int(row), int(row));
            m_ids.insert(row, next[row]);
            endInsertRows();
        }
        if (!m_ids.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_ids.size() - 1)));
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace qm
