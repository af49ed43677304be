#include "UI/Cards/AgentChipMenuModel.h"

#include <algorithm>
#include <utility>

#include "Agents/Catalog/AgentModels.h"
#include "UI/Chat/AgentMarkdownInline.h"

namespace qm {

AgentChipMenuModel::AgentChipMenuModel(QObject* parent) : QAbstractListModel(parent) {}

void AgentChipMenuModel::setContent(QList<AgentChipMenuItem> items, QString selectedID, std::optional<QString> footnote,
                                    bool allowsCustom) {
    if (m_items == items && m_selectedID == selectedID && m_footnote == footnote && m_allowsCustom == allowsCustom)
        return;
    m_items = std::move(items);
    m_selectedID = std::move(selectedID);
    m_footnote = std::move(footnote);
    m_allowsCustom = allowsCustom;
    refilter();
}

void AgentChipMenuModel::reset() {
    m_query.clear();
    m_showsCustomField = false;
    refilter();
}

void AgentChipMenuModel::refilter() {
    QList<AgentChipMenuItem> visible;
    if (!isLong()) {
        visible = m_items;
    } else {
        for (const AgentChipMenuItem& item : m_items) {
            if (TerminalPresentationPolicy::modelSearchMatches(m_query, item.id, item.label, item.subtitle))
                visible.append(item);
        }
    }
    beginResetModel();
    m_visible = std::move(visible);
    endResetModel();
    Q_EMIT changed();
}

int AgentChipMenuModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant AgentChipMenuModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_visible.size()) return {};
    const AgentChipMenuItem& item = m_visible.at(index.row());
    switch (role) {
    case idRole: return item.id;
    case labelRole: return item.label;
    case subtitleRole: return item.subtitle.value_or(QString());
    case dangerRole: return item.danger;
    case selectedRole: return item.id == m_selectedID;
    default: return {};
    }
}

QHash<int, QByteArray> AgentChipMenuModel::roleNames() const {
    return {{idRole, "itemID"},
            {labelRole, "label"},
            {subtitleRole, "subtitle"},
            {dangerRole, "danger"},
            {selectedRole, "selected"}};
}

void AgentChipMenuModel::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    refilter();
}

double AgentChipMenuModel::listHeight() const {
    return std::clamp(double(m_visible.size()) * rowHeight, minimumListHeight, maximumListHeight);
}

QString AgentChipMenuModel::searchPlaceholder() const {
    return QStringLiteral("Search %1 models…").arg(m_items.size());
}

QString AgentChipMenuModel::noMatchText() const {
    return QStringLiteral("No models match \u201C%1\u201D").arg(m_query);
}

QString AgentChipMenuModel::footnoteText() const {
    if (!m_footnote) return {};
    return AgentMarkdownInline::richText(*m_footnote,
                                         {.link = {}, .codeBackground = m_codeBackground, .codeFamily = m_codeFamily});
}

int AgentChipMenuModel::selectedRow() const {
    if (m_selectedID.isEmpty()) return -1;
    const auto found = std::ranges::find(m_visible, m_selectedID, &AgentChipMenuItem::id);
    return found == m_visible.end() ? -1 : int(found - m_visible.begin());
}

void AgentChipMenuModel::setCodeFamily(const QString& family) {
    if (m_codeFamily == family) return;
    m_codeFamily = family;
    Q_EMIT changed();
}

void AgentChipMenuModel::setCodeBackground(const QColor& colour) {
    if (m_codeBackground == colour) return;
    m_codeBackground = colour;
    Q_EMIT changed();
}

void AgentChipMenuModel::choose(int row) {
    if (row < 0 || row >= m_visible.size()) return;
    // A copy: the owner may change the menu while it handles the choice.
    const QString id = m_visible.at(row).id;
    Q_EMIT chosen(id);
}

void AgentChipMenuModel::showCustomField() {
    if (!m_allowsCustom || m_showsCustomField) return;
    m_showsCustomField = true;
    Q_EMIT changed();
}

void AgentChipMenuModel::submitCustom(const QString& value) {
    if (m_allowsCustom) Q_EMIT customSubmitted(value);
}

}  // namespace qm
