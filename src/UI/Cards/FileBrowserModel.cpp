#include "UI/Cards/FileBrowserModel.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

namespace qm {
namespace {

QString expandedPath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed == QStringLiteral("~")) return QDir::homePath();
    if (trimmed.startsWith(QStringLiteral("~/"))) return QDir::homePath() + trimmed.mid(1);
    return trimmed;
}

}  // namespace

FileBrowserModel::FileBrowserModel(const QString& folder, QObject* parent) : QAbstractListModel(parent) {
    if (!openFolder(folder)) list(QDir::homePath());
}

int FileBrowserModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

QVariant FileBrowserModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size()) return {};
    const Entry& entry = m_entries[index.row()];
    switch (role) {
    case nameRole: return entry.name;
    case pathRole: return entry.path;
    case isFolderRole: return entry.isFolder;
    case selectedRole: return entry.selected;
    default: return {};
    }
}

QHash<int, QByteArray> FileBrowserModel::roleNames() const {
    return {{nameRole, "name"}, {pathRole, "path"}, {isFolderRole, "isFolder"}, {selectedRole, "selected"}};
}

bool FileBrowserModel::canGoUp() const { return !QDir(m_folder).isRoot(); }

int FileBrowserModel::selectedCount() const {
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.selected; }));
}

bool FileBrowserModel::openFolder(const QString& path) {
    const QString expanded = expandedPath(path);
    if (!QDir::isAbsolutePath(expanded) || !QFileInfo(expanded).isDir()) return false;
    list(QDir::cleanPath(expanded));
    return true;
}

void FileBrowserModel::goUp() {
    QDir folder(m_folder);
    if (folder.isRoot() || !folder.cdUp()) return;
    list(folder.absolutePath());
}

void FileBrowserModel::list(const QString& folder) {
    const int selectedBefore = selectedCount();
    beginResetModel();
    m_folder = folder;
    m_entries.clear();
    m_anchor = -1;
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                           QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : infos) m_entries.append({info.fileName(), info.absoluteFilePath(), info.isDir()});
    endResetModel();
    Q_EMIT folderChanged();
    if (selectedBefore > 0) Q_EMIT selectionChanged();
}

void FileBrowserModel::setSelected(int row, bool selected) {
    Entry& entry = m_entries[row];
    if (entry.selected == selected) return;
    entry.selected = selected;
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {selectedRole});
}

void FileBrowserModel::click(int row, int modifiers) {
    if (row < 0 || row >= m_entries.size()) return;
    const auto held = Qt::KeyboardModifiers(modifiers);
    if (held & Qt::ShiftModifier && m_anchor >= 0) {
        const auto [from, to] = std::minmax(m_anchor, row);
        for (int r = 0; r < m_entries.size(); ++r) {
            if (held & Qt::ControlModifier) {
                if (r >= from && r <= to) setSelected(r, true);
            } else {
                setSelected(r, r >= from && r <= to);
            }
        }
    } else if (held & Qt::ControlModifier) {
        setSelected(row, !m_entries[row].selected);
        m_anchor = row;
    } else {
        for (int r = 0; r < m_entries.size(); ++r) setSelected(r, r == row);
        m_anchor = row;
    }
    Q_EMIT selectionChanged();
}

bool FileBrowserModel::activate(int row) {
    if (row < 0 || row >= m_entries.size()) return false;
    if (m_entries[row].isFolder) {
        openFolder(m_entries[row].path);
        return false;
    }
    click(row, Qt::NoModifier);
    return true;
}

QStringList FileBrowserModel::selectedPaths() const {
    QStringList paths;
    for (const Entry& entry : m_entries) {
        if (!entry.selected) continue;
        // A link stands for what it points at; one that points nowhere is no choice.
        const QFileInfo info(entry.path);
        const QString resolved = info.isSymLink() ? info.canonicalFilePath() : QDir::cleanPath(entry.path);
        if (!resolved.isEmpty()) paths.append(resolved);
    }
    return paths;
}

}  // namespace qm
