#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

// One folder's entries for the picker that chooses files and folders together (a chat
// card's attachments): folders first, then files, each by name ignoring case; hidden
// entries are left out. Rows are selected as in a list view: a click chooses one row,
// Ctrl+click adds or removes one, Shift+click takes the run from the last plain or Ctrl
// click. Opening another folder clears the selection. Lists the folder when it opens
// it, on the main thread; main thread only.
class FileBrowserModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the file picker for one question")
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)

public:
    enum Role { nameRole = Qt::UserRole + 1, pathRole, isFolderRole, selectedRole };

    // Opens `folder`, or the home folder when it is not one.
    explicit FileBrowserModel(const QString& folder, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString folder() const { return m_folder; }
    bool canGoUp() const;
    int selectedCount() const;

    // Opens a folder given as an absolute path (a leading "~" is the home folder);
    // false, and nothing changes, when it is not an existing folder.
    Q_INVOKABLE bool openFolder(const QString& path);
    Q_INVOKABLE void goUp();
    // A click on `row` with the keyboard modifiers held (Qt::KeyboardModifiers).
    Q_INVOKABLE void click(int row, int modifiers);
    // A double click: a folder opens (false); a file becomes the only choice (true:
    // the picker may accept).
    Q_INVOKABLE bool activate(int row);

    // The chosen entries in list order, as absolute paths with links resolved.
    QStringList selectedPaths() const;

Q_SIGNALS:
    void folderChanged();
    void selectionChanged();

private:
    struct Entry {
        QString name;
        QString path;
        bool isFolder = false;
        bool selected = false;
    };

    void list(const QString& folder);
    void setSelected(int row, bool selected);

    QString m_folder;
    QList<Entry> m_entries;
    int m_anchor = -1;
};

}  // namespace qm
