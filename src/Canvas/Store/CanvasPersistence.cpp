#include "Canvas/Store/CanvasPersistence.h"

#include <cerrno>
#include <utility>

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasLog.h"
#include "Canvas/Store/CanvasRestorer.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/StoreFiles.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {
namespace {

QString workspaceText(const QUuid& id) { return StoredJson::uuidText(id); }

}  // namespace

CanvasPersistence::CanvasPersistence(CanvasStore& store, Clock& clock) : m_store(store), m_clock(clock) {}

CanvasPersistence::~CanvasPersistence() {
    for (const TimerId id : std::as_const(m_continuityTimers)) m_clock.cancel(id);
}

QString describe(CanvasFileError error) {
    switch (error) {
    case CanvasFileError::missing: return QStringLiteral("The workspace has no saved canvas.");
    case CanvasFileError::unreadable: return QStringLiteral("The workspace's canvas file could not be read.");
    case CanvasFileError::undecodable:
        return QStringLiteral("The workspace's canvas file is not a canvas this version can read; it was kept aside.");
    }
    return QStringLiteral("The workspace's canvas file could not be read.");
}

std::optional<QString> CanvasPersistence::canvasFilePath(const QUuid& workspaceID) const {
    // The name comes from the identifier only, never from text the file or a peer gave.
    if (workspaceID.isNull()) return std::nullopt;
    const QString path = m_store.workspaces().canvasFilePath(workspaceID);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void CanvasPersistence::persist() {
    m_waitingWorkspaceID.reset();
    writeActiveCanvas();
}

void CanvasPersistence::persistAdded() {
    const std::optional<QUuid> workspaceID = m_store.workspaces().activeWorkspaceID();
    if (!workspaceID) return;
    if (m_wroteThisTurn) {
        m_waitingWorkspaceID = workspaceID;
        return;
    }
    m_wroteThisTurn = true;
    QMetaObject::invokeMethod(
        &m_store,
        [self = QPointer<CanvasStore>(&m_store)] {
            if (self) self->persistence().endTurn();
        },
        Qt::QueuedConnection);
    writeActiveCanvas();
}

void CanvasPersistence::endTurn() {
    m_wroteThisTurn = false;
    const std::optional<QUuid> waiting = std::exchange(m_waitingWorkspaceID, std::nullopt);
    // Whoever showed another canvas wrote this one's changes before it did.
    if (waiting && waiting == m_store.workspaces().activeWorkspaceID()) writeActiveCanvas();
}

void CanvasPersistence::writeActiveCanvas() {
    const std::optional<QUuid> workspaceID = m_store.workspaces().activeWorkspaceID();
    if (!workspaceID) return;
    // A restore that has placed no card yet must not replace the saved canvas with an empty one.
    if (m_store.restorer().workspaceRestoreInFlightID() == workspaceID && m_store.nodes().isEmpty()) return;
    writeCanvasFile(*workspaceID, storedLayout());
}

CanvasStoredLayout CanvasPersistence::storedLayout() const {
    CanvasStoredLayout layout;
    layout.nodes.reserve(m_store.nodes().size());
    for (const CanvasNode& card : m_store.nodes()) layout.nodes.append(storedNode(card));
    // Cards of a restore still filling in are kept as they were read.
    layout.nodes.append(m_store.restorer().unplacedNodes(m_store.workspaces().activeWorkspaceID()));
    // The file never holds the focus camera.
    const CanvasCamera& camera = m_store.camera();
    if (const auto& focus = camera.focusPresentationState()) {
        layout.offsetX = focus->cameraOffset.width();
        layout.offsetY = focus->cameraOffset.height();
        layout.scale = focus->cameraScale;
    } else {
        layout.offsetX = camera.offset().width();
        layout.offsetY = camera.offset().height();
        layout.scale = camera.scale();
    }
    layout.strokes = m_store.canvasStrokes();
    layout.layoutMode = m_store.tiler().layoutMode();
    layout.layoutDensity = m_store.tiler().layoutDensity();
    layout.layoutGap = m_store.tiler().layoutGap();
    return layout;
}

CanvasStoredNode CanvasPersistence::storedNode(const CanvasNode& card) const {
    // A focused card is saved with the frame it had before focus mode, also while it
    // awaits restoration.
    QPointF position = card.position;
    QSizeF size = card.size;
    if (const auto& focus = m_store.camera().focusPresentationState(); focus && focus->nodeID == card.id) {
        position = focus->position;
        size = focus->size;
    }
    auto setFrame = [&](CanvasStoredNode& record) {
        record.x = position.x();
        record.y = position.y();
        record.width = size.width();
        record.height = size.height();
    };

    const QHash<QUuid, CanvasStoredNode>& unrestoredNodes = m_store.restorer().unrestoredTerminalNodes();
    if (const auto unrestored = unrestoredNodes.constFind(card.id); unrestored != unrestoredNodes.constEnd()) {
        CanvasStoredNode record = unrestored.value();
        setFrame(record);
        record.title = card.title;
        return record;
    }

    CanvasStoredNode record;
    record.id = card.id;
    record.title = card.title;
    setFrame(record);
    if (const auto* terminal = std::get_if<TerminalNodeContent>(&card.content)) {
        record.kind = CanvasStoredNode::terminalKind;
        record.agent = terminal->agent;
        record.presentation = card.presentation;
        if (const TerminalSession* session = m_store.terminals().session(terminal->sessionID)) {
            record.title = session->title();
            record.directory = session->directory;
            record.launchConfiguration = session->launchConfiguration().restorationConfiguration();
        }
        record.chatContinuity = chatContinuity(terminal->sessionID);
    } else if (const auto* image = std::get_if<ImageNodeContent>(&card.content)) {
        record.kind = CanvasStoredNode::imageKind;
        record.imagePresentation = card.imagePresentation;
        record.imagePath = image->model ? image->model->filePath : QString();
        record.imageStrokes = image->model ? image->model->strokes() : QList<AnnotationStroke>{};
    } else if (const auto* browser = std::get_if<BrowserNodeContent>(&card.content)) {
        record.kind = CanvasStoredNode::browserKind;
        record.url = browser->model ? browser->model->currentURLString() : QString();
        record.supportsAutomatedMediaPlayback = browser->model && browser->model->supportsAutomatedMediaPlayback;
    }
    return record;
}

std::optional<AgentChatContinuity> CanvasPersistence::chatContinuity(const QUuid& sessionID) const {
    // The saved conversation is always the one the chat agent reports now.
    if (const AgentChatSession* chat = m_store.chats().session(sessionID)) {
        AgentChatContinuity continuity = chat->continuity();
        continuity.conversationID = chat->transcript().conversationID;
        return continuity;
    }
    if (const TerminalSession* session = m_store.terminals().session(sessionID)) return session->chatContinuity();
    return std::nullopt;
}

bool CanvasPersistence::writeCanvasFile(const QUuid& workspaceID, const CanvasStoredLayout& layout) {
    const std::optional<QString> path = canvasFilePath(workspaceID);
    if (!path) return false;
    const auto data = CanvasFileCodec::encode(layout);
    if (!data) {
        qCWarning(lcCanvas, "event=canvas_save_failed workspace=%s reason=encoding value=%s",
                  qUtf8Printable(workspaceText(workspaceID)), qUtf8Printable(data.error().path));
        reportSaveFailure(QStringLiteral("A value on this canvas can't be stored, so changes to it aren't saved."));
        return false;
    }
    if (!keepBeforeReplacing(workspaceID, *path)) {
        qCWarning(lcCanvas, "event=canvas_save_failed workspace=%s reason=unread_file_kept",
                  qUtf8Printable(workspaceText(workspaceID)));
        reportSaveFailure(QStringLiteral("Its saved file (") + *path +
                          QStringLiteral(") couldn't be read or kept aside, so it is left as it is and changes "
                                         "aren't saved. Move the file away to save again."));
        return false;
    }
    const auto written = LocalDataProtection::write(*data, *path, LocalDataProtection::trustedRootFor(*path));
    if (!written) {
        // The file keeps its earlier content; the next save writes the whole canvas again.
        qCWarning(lcCanvas, "event=canvas_save_failed workspace=%s reason=write errno=%d",
                  qUtf8Printable(workspaceText(workspaceID)), written.error().code);
        reportSaveFailure(QStringLiteral("Changes to this canvas aren't saved: ") + describe(written.error()) + u'.');
        return false;
    }
    m_checkedCanvasFiles.insert(workspaceID);
    m_saveFailureShown = false;
    return true;
}

void CanvasPersistence::reportSaveFailure(const QString& message) {
    // Every later change fails the same way: the user hears of it once, until a save succeeds.
    if (std::exchange(m_saveFailureShown, true) || !m_store.errorCenter()) return;
    m_store.errorCenter()->post(Toast::make(ToastStyle::error, QStringLiteral("The canvas couldn't be saved"), message),
                                saveFailureToastTime);
}

std::expected<QByteArray, FileSystemError> CanvasPersistence::readCanvasBytes(const QString& path) {
    return LocalDataProtection::read(path, CanvasFileCodec::maximumFileBytes,
                                     LocalDataProtection::trustedRootFor(path));
}

bool CanvasPersistence::keepBeforeReplacing(const QUuid& workspaceID, const QString& path) {
    if (m_checkedCanvasFiles.contains(workspaceID)) return true;
    const auto data = readCanvasBytes(path);
    if (data) {
        if (!CanvasFileCodec::decode(*data) && !setAside(path, *data)) return false;
    } else if (data.error().code != ENOENT) {
        if (!moveAside(workspaceID, path, data.error().code)) return false;
    }
    m_checkedCanvasFiles.insert(workspaceID);
    return true;
}

std::expected<std::optional<QString>, FileSystemError> CanvasPersistence::moveAside(const QUuid& workspaceID,
                                                                                    const QString& path,
                                                                                    int readError) {
    // What could not be read cannot be copied: the file itself moves aside, as it
    // stands (a link or a FIFO too), and is never written over.
    const std::optional<QString> moved = StoreFiles::setAside(path, m_clock.now(), QStringLiteral("unreadable"));
    const int moveError = moved ? 0 : errno;
    if (!moved && moveError != ENOENT) {
        qCWarning(lcCanvas, "event=canvas_kept_in_place workspace=%s read_errno=%d errno=%d",
                  qUtf8Printable(workspaceText(workspaceID)), readError, moveError);
        return std::unexpected(FileSystemError{path, moveError});
    }
    if (moved)
        qCWarning(lcCanvas, "event=canvas_set_aside file=%s kept=%s read_errno=%d",
                  qUtf8Printable(QFileInfo(path).fileName()), qUtf8Printable(QFileInfo(*moved).fileName()), readError);
    m_checkedCanvasFiles.insert(workspaceID);
    return moved;
}

bool CanvasPersistence::setAside(const QString& path, const QByteArray& data) {
    const QString stem =
        path + QStringLiteral(".unreadable-") + m_clock.now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = stem;
    for (int attempt = 2; QFileInfo::exists(target); ++attempt) target = stem + u'-' + QString::number(attempt);
    const auto written = LocalDataProtection::write(data, target, LocalDataProtection::trustedRootFor(target));
    if (!written) {
        qCWarning(lcCanvas, "event=canvas_set_aside_failed file=%s errno=%d",
                  qUtf8Printable(QFileInfo(path).fileName()), written.error().code);
        return false;
    }
    qCWarning(lcCanvas, "event=canvas_set_aside file=%s kept=%s", qUtf8Printable(QFileInfo(path).fileName()),
              qUtf8Printable(QFileInfo(target).fileName()));
    return true;
}

std::expected<CanvasStoredLayout, CanvasFileError> CanvasPersistence::readCanvasFile(const QUuid& workspaceID) {
    const std::optional<QString> path = canvasFilePath(workspaceID);
    if (!path) return std::unexpected(CanvasFileError::missing);
    const auto data = readCanvasBytes(*path);
    if (!data) {
        if (data.error().code == ENOENT) return std::unexpected(CanvasFileError::missing);
        qCWarning(lcCanvas, "event=canvas_read_failed workspace=%s errno=%d",
                  qUtf8Printable(workspaceText(workspaceID)), data.error().code);
        return std::unexpected(CanvasFileError::unreadable);
    }
    auto layout = CanvasFileCodec::decode(*data);
    if (!layout) {
        qCWarning(lcCanvas, "event=canvas_undecodable workspace=%s at=%s", qUtf8Printable(workspaceText(workspaceID)),
                  qUtf8Printable(layout.error().path));
        if (setAside(*path, *data)) m_checkedCanvasFiles.insert(workspaceID);
        return std::unexpected(CanvasFileError::undecodable);
    }
    m_checkedCanvasFiles.insert(workspaceID);
    return std::move(*layout);
}

void CanvasPersistence::scheduleContinuityPersistence(const QUuid& sessionID) {
    const std::optional<QUuid> workspaceID = m_store.terminals().workspaceID(sessionID);
    if (!workspaceID) return;
    // Changes coalesce per workspace, not per session.
    if (const auto pending = m_continuityTimers.find(*workspaceID); pending != m_continuityTimers.end()) {
        m_clock.cancel(pending.value());
        m_continuityTimers.erase(pending);
    }
    const TimerId timer =
        m_clock.schedule(continuityPersistDelay, [self = QPointer<CanvasStore>(&m_store), id = *workspaceID] {
            if (!self) return;
            CanvasPersistence& persistence = self->persistence();
            persistence.m_continuityTimers.remove(id);
            persistence.persistWorkspaceContinuity(id);
        });
    m_continuityTimers.insert(*workspaceID, timer);
}

void CanvasPersistence::persistContinuityNow(const QUuid& sessionID) {
    const std::optional<QUuid> workspaceID = m_store.terminals().workspaceID(sessionID);
    if (!workspaceID) return;
    if (const auto pending = m_continuityTimers.find(*workspaceID); pending != m_continuityTimers.end()) {
        m_clock.cancel(pending.value());
        m_continuityTimers.erase(pending);
    }
    persistWorkspaceContinuity(*workspaceID);
}

void CanvasPersistence::persistWorkspaceContinuity(const QUuid& workspaceID) {
    if (m_store.workspaces().activeWorkspaceID() == workspaceID) {
        persist();
        return;
    }
    persistContinuityInBackground(workspaceID);
}

void CanvasPersistence::persistContinuityInBackground(const QUuid& workspaceID) {
    // Only the live agent cards' continuity and launch settings change; the rest of the
    // file stays as read. A file that cannot be read or decoded is left alone.
    auto layout = readCanvasFile(workspaceID);
    if (!layout) return;
    for (CanvasStoredNode& record : layout->nodes) {
        const TerminalSession* session = m_store.terminals().session(record.id);
        if (!session) continue;
        record.chatContinuity = chatContinuity(record.id);
        record.launchConfiguration = session->launchConfiguration().restorationConfiguration();
    }
    writeCanvasFile(workspaceID, *layout);
}

}  // namespace qm
