#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace qm {

// A workspace as its readers see it: a named project folder with its own canvas.
struct QuillmereWorkspace {
    QUuid id;
    QString name;
    QString folderPath;
};

// Stand-in until this service is built: it keeps the interface its callers use and
// holds only what is put in it; nothing is loaded or saved.
class WorkspaceStore : public QObject {
public:
    using QObject::QObject;

    QList<QuillmereWorkspace> workspaces;

    std::optional<QUuid> activeWorkspaceID() const { return m_activeWorkspaceID; }
    void setActiveWorkspaceID(std::optional<QUuid> id) { m_activeWorkspaceID = id; }

    // The folder of the index and the canvas files; empty until one is given.
    QString directory;
    QString directoryPath() const { return directory; }
    static QString canvasFileName(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper() + ".json"; }
    QString canvasFilePath(const QUuid& id) const { return directory + u'/' + canvasFileName(id); }

    // True while the workspace gallery stands in place of the canvas.
    bool isShowingGallery() const { return m_isShowingGallery; }
    void setShowingGallery(bool showing) { m_isShowingGallery = showing; }

    // The first workspace with that id, or none.
    std::optional<QuillmereWorkspace> workspace(const QUuid& id) const {
        for (const QuillmereWorkspace& candidate : workspaces) {
            if (candidate.id == id) return candidate;
        }
        return std::nullopt;
    }

private:
    std::optional<QUuid> m_activeWorkspaceID;
    bool m_isShowingGallery = false;
};

}  // namespace qm
