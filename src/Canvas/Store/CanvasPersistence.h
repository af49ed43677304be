#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "Canvas/Store/CanvasStoredLayout.h"
#include "Foundation/Files/FileSystemError.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

struct CanvasNode;
class CanvasStore;
enum class CanvasFileError;

// Writes the canvas files of one canvas store, which owns it: the active workspace's
// after every change worth keeping, and debounced chat continuity saves for any
// workspace. Deferred work holds the store weakly. Main thread only.
//
// A burst of added cards is written once: the first add of a turn of the event loop is
// written at once, the adds after it in that turn together when the turn ends (a burst of
// 400 cards writes the file twice, not 400 times); every other change is written at once,
// with any add still waiting. Each write replaces the whole file atomically, so a kill
// never leaves it half written: what a kill may lose is at most the burst in flight, the
// adds of the running turn after its first; everything saved before that turn is in the
// file. A workspace switch and the end of the process save first, waiting adds included.
class CanvasPersistence {
public:
    static constexpr Nanoseconds continuityPersistDelay = std::chrono::milliseconds(250);
    static constexpr Nanoseconds saveFailureToastTime = std::chrono::seconds(10);

    CanvasPersistence(CanvasStore& store, Clock& clock);
    ~CanvasPersistence();
    CanvasPersistence(const CanvasPersistence&) = delete;
    CanvasPersistence& operator=(const CanvasPersistence&) = delete;

    // Writes the active workspace's canvas file now, waiting adds included (nothing when
    // no workspace is active, or while its restore has placed no card yet).
    void persist();
    // Saves after a card was added: now when nothing was written yet in this turn of the
    // event loop, else when the turn ends.
    void persistAdded();
    // An add waits for the end of the turn to be written.
    bool hasWaitingSave() const { return m_waitingWorkspaceID.has_value(); }
    // Saves the continuity of a session's chat 0.25 s after the last change in its
    // workspace, also when that workspace is not shown.
    void scheduleContinuityPersistence(const QUuid& sessionID);
    // Saves it now, with every change of its workspace still waiting for the pause.
    void persistContinuityNow(const QUuid& sessionID);
    // The canvas as `persist()` would write it.
    CanvasStoredLayout storedLayout() const;
    // Reads and decodes a workspace's canvas file. A file that does not decode is
    // copied aside as "<name>.unreadable-<UTC time>" so that no later save loses it.
    std::expected<CanvasStoredLayout, CanvasFileError> readCanvasFile(const QUuid& workspaceID);
    // The canvas file of a workspace; none for an id that cannot name a file.
    std::optional<QString> canvasFilePath(const QUuid& workspaceID) const;

    // For the restore, which reads the file itself.
    static std::expected<QByteArray, FileSystemError> readCanvasBytes(const QString& path);
    // Moves a canvas file that cannot be read (a link, a FIFO, a device, one over the size
    // cap) to "<path>.unreadable-<UTC time>" as it stands, never opening it, so no save
    // writes over it. The kept path; none when the file was gone already.
    std::expected<std::optional<QString>, FileSystemError> moveAside(const QUuid& workspaceID, const QString& path,
                                                                     int readError);
    // Copies the bytes to "<path>.unreadable-<UTC time>"; false when that failed.
    bool setAside(const QString& path, const QByteArray& data);
    // The file was read whole: no need to check it again before a save.
    void markChecked(const QUuid& workspaceID) { m_checkedCanvasFiles.insert(workspaceID); }

private:
    CanvasStoredNode storedNode(const CanvasNode& node) const;
    std::optional<AgentChatContinuity> chatContinuity(const QUuid& sessionID) const;
    // Once per file and process, before the file is first replaced: a file that does not
    // decode is copied aside, one that cannot be read is moved aside whole. False when
    // neither could be done: the file must not be replaced.
    bool keepBeforeReplacing(const QUuid& workspaceID, const QString& path);
    bool writeCanvasFile(const QUuid& workspaceID, const CanvasStoredLayout& layout);
    void reportSaveFailure(const QString& message);
    void persistContinuityInBackground(const QUuid& workspaceID);
    void persistWorkspaceContinuity(const QUuid& workspaceID);
    void writeActiveCanvas();
    void endTurn();

    CanvasStore& m_store;
    Clock& m_clock;
    // Canvas files this process wrote or read whole: no need to check them again
    // before a save.
    QSet<QUuid> m_checkedCanvasFiles;
    QHash<QUuid, TimerId> m_continuityTimers;
    // A failed save was told to the user; cleared by the next save that succeeds.
    bool m_saveFailureShown = false;
    // A save was written in this turn of the event loop; the turn's end clears it.
    bool m_wroteThisTurn = false;
    // The workspace whose changes wait for the turn's end.
    std::optional<QUuid> m_waitingWorkspaceID;
};

}  // namespace qm
