#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Canvas/Workspaces/QuillmereWorkspace.h"
#include "Canvas/Workspaces/WorkspaceCanvasSummary.h"
#include "Canvas/Workspaces/WorkspaceStoreError.h"

namespace qm {

class Clock;

// A damaged index met at load: the whole file was moved to `keptPath` (or, when it
// could not be moved, `keptPath` is the index itself, left untouched). Records 0:
// the file was no index at all; otherwise that many records were left out and every
// other one kept.
struct WorkspaceIndexNotice {
    int unreadableRecords = 0;
    QString keptPath;
    bool operator==(const WorkspaceIndexNotice&) const = default;
};

// The user's workspaces and which one is active, kept in "index.json" in the
// "Workspaces" folder of the support folder beside one canvas file per
// workspace. Main thread only; its files are read and written synchronously
// (a few small objects). Every change to the list or the active workspace is
// written at once; a failed write is logged and memory stays as changed.
class WorkspaceStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShowingGallery READ isShowingGallery WRITE setShowingGallery NOTIFY isShowingGalleryChanged)

public:
    // Far above any real index (a record is a few hundred bytes); a larger file is
    // not read, so it cannot exhaust memory at start.
    static constexpr qint64 maximumIndexBytes = qint64(4) << 20;

    // Loads (or migrates) the index at once. supportDirectoryPath is the application support folder
    // (the app passes SupportDirectory's path; tests a QTemporaryDir); homeDirectoryPath is the user's home.
    WorkspaceStore(QString supportDirectoryPath, QString homeDirectoryPath, QObject* parent = nullptr);
    // As above, with dates from `clock` instead of the system clock.
    WorkspaceStore(QString supportDirectoryPath, QString homeDirectoryPath, Clock& clock, QObject* parent = nullptr);
    ~WorkspaceStore() override;

    // Store order: creation order. Never empty after construction.
    const QList<QuillmereWorkspace>& workspaces() const;
    // Always names a listed workspace after construction.
    std::optional<QUuid> activeWorkspaceID() const;
    std::optional<QuillmereWorkspace> activeWorkspace() const;
    // The first workspace with that id, or none.
    std::optional<QuillmereWorkspace> workspace(const QUuid& id) const;
    // Most recently opened first; equal times keep store order.
    QList<QuillmereWorkspace> recentWorkspaces() const;

    QString directoryPath() const;  // <support>/Workspaces
    const QString& supportDirectoryPath() const { return m_supportDirectory; }
    // Upper-case UUID text + ".json"; empty for the null id.
    static QString canvasFileName(const QUuid& id);
    // directoryPath() + "/" + canvasFileName(id); empty for the null id.
    QString canvasFilePath(const QUuid& id) const;

    // True while the workspace gallery stands in place of the canvas. Not stored.
    bool isShowingGallery() const;
    void setShowingGallery(bool showing);

    // Adds a workspace for an existing folder (an absolute path; dot components
    // and links are resolved) at the end of the list. `name` absent: the folder's
    // own name, else "Workspace". The new workspace is not activated.
    std::expected<QuillmereWorkspace, WorkspaceStoreError> create(const QString& folderPath,
                                                                  const std::optional<QString>& name = std::nullopt);
    // Makes the workspace active, marks it opened now and closes the gallery.
    std::expected<void, WorkspaceStoreError> activate(const QUuid& id);
    std::expected<QuillmereWorkspace, WorkspaceStoreError> rename(const QUuid& id, const QString& newName);
    // Removes the record and its canvas file (never its folder). The id of the
    // workspace active afterwards.
    std::expected<QUuid, WorkspaceStoreError> deleteRecord(const QUuid& id);

    // Counts the cards of the workspace's canvas file as last written. Anything
    // unreadable gives the empty summary.
    WorkspaceCanvasSummary summary(const QUuid& id) const;
    // One object per workspace, in store order, for the voice model's list tool:
    // "id" (first 8 characters), "name", "folder", "active", "terminals",
    // "browsers", "captures", "layout".
    QJsonArray workspacePayload() const;

    // What the load found damaged, for the user to be told once; none afterwards.
    std::optional<WorkspaceIndexNotice> takeIndexNotice();

    // For fixtures of the store's readers only: puts these records and this
    // active id in place unchecked, as if loaded, and writes nothing.
    void replaceForTesting(QList<QuillmereWorkspace> workspaces, std::optional<QUuid> activeId);

Q_SIGNALS:
    void workspacesChanged();
    void activeWorkspaceIDChanged();
    void isShowingGalleryChanged();

private:
    void prepareDirectory();
    void loadOrMigrate();
    bool loadIndex();
    void migrate();
    QString inferredLegacyFolder(const std::optional<QByteArray>& legacy) const;
    void persistIndex();
    void setAsideUnreadableIndex(int unreadableRecords);
    void sweepCanvasLeftovers();
    std::expected<QString, WorkspaceStoreError> validatedName(const QString& name,
                                                              const std::optional<QUuid>& excluding) const;
    void setActiveWorkspaceID(const std::optional<QUuid>& id);
    QString indexFilePath() const;
    QString trustedRoot() const;

    Clock& m_clock;
    const QString m_supportDirectory;
    const QString m_homeDirectory;
    QList<QuillmereWorkspace> m_workspaces;
    std::optional<QUuid> m_activeWorkspaceID;
    bool m_isShowingGallery = false;
    // A damaged index that could not be moved aside is never written over.
    bool m_indexKeptInPlace = false;
    std::optional<WorkspaceIndexNotice> m_indexNotice;
};

}  // namespace qm
