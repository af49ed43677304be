#include "Canvas/Store/CanvasRestorer.h"
#include "Canvas/Browser/Policy/BrowserCardMemoryPolicy.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include "Agents/Catalog/AgentModels.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasLog.h"
#include "Canvas/Store/CanvasPersistence.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {
namespace {

using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString kSkippedRestore =
    QStringLiteral("Saved workspace restore was skipped because the canvas changed while agents were being checked.");

constexpr std::chrono::seconds kSetAsideToastTime{12};

QString unavailableReason(AgentKind agent) {
    return displayName(agent) + QStringLiteral(" is unavailable. Repair its installation, then retry.");
}

// The conversation settings name exactly; none for "latest", "picker" and an unnamed new one.
std::optional<QString> namedConversation(const TerminalAgentLaunchConfiguration& settings) {
    if (settings.sessionMode == SessionMode::exact && settings.sessionSelector && !settings.sessionSelector->isEmpty())
        return settings.sessionSelector;
    if (settings.sessionMode == SessionMode::new_ && settings.newSessionID && !settings.newSessionID->isEmpty())
        return settings.newSessionID;
    return std::nullopt;
}

std::optional<QString> exactConversation(const TerminalAgentLaunchConfiguration& settings) {
    if (settings.sessionMode != SessionMode::exact || !settings.sessionSelector || settings.sessionSelector->isEmpty())
        return std::nullopt;
    return settings.sessionSelector;
}

// A card saved without launch settings: a terminal card continues the folder's latest
// conversation, which its screen then shows; a chat card, which says it is new, starts anew.
TerminalAgentLaunchConfiguration savedSettings(const CanvasStoredNode& stored, TerminalPresentationMode presentation) {
    if (stored.launchConfiguration) return *stored.launchConfiguration;
    TerminalAgentLaunchConfiguration settings;
    if (presentation == TerminalPresentationMode::terminal) settings.sessionMode = SessionMode::latest;
    return settings;
}

}  // namespace

struct CanvasRestorer::RestorePass {
    QUuid workspaceID;
    std::optional<QString> workspaceFolder;
    QHash<AgentKind, QString> executables;
    QSet<AgentKind> unavailable;
    // Agent word, "|" and folder key → how many saved cards of that agent work there.
    QHash<QString, int> folderCounts;
    QStringList warnings;
    // Saved browser cards left closed because the address space had no room for them.
    int browserCardsRefused = 0;
};

namespace {

QString folderCountKey(AgentKind agent, const QString& folderKey) { return rawValue(agent) + u'|' + folderKey; }

}  // namespace

CanvasRestorer::CanvasRestorer(CanvasStore& store, Clock& clock) : m_store(store), m_clock(clock) {}

namespace {

// A canvas file as read and decoded, with its bytes to compare against later.
struct ReadCanvas {
    QByteArray data;
    CanvasStoredLayout layout;
};

// None when there is nothing to restore: no file, or one that cannot be read or decoded.
std::optional<ReadCanvas> readCanvas(CanvasStore& store, const QUuid& workspaceID, const QString& path) {
    CanvasPersistence& persistence = store.persistence();
    auto data = CanvasPersistence::readCanvasBytes(path);
    if (!data) {
        if (data.error().code == ENOENT) return std::nullopt;
        qCWarning(lcCanvas, "event=canvas_read_failed workspace=%s errno=%s",
                  qUtf8Printable(StoredJson::uuidText(workspaceID)),
                  qUtf8Printable(QString::number(data.error().code)));
        // Moved aside now, so the user hears where it went; one that cannot move stays, and no save replaces it.
        const auto moved = persistence.moveAside(workspaceID, path, data.error().code);
        if (moved && *moved && store.errorCenter())
            store.errorCenter()->post(Toast::make(ToastStyle::warning, QStringLiteral("This canvas couldn't be read"),
                                                  QStringLiteral("Its file was set aside as ") + **moved +
                                                      QStringLiteral(", so the workspace starts empty.")),
                                      kSetAsideToastTime);
        return std::nullopt;
    }
    auto decoded = CanvasFileCodec::decode(*data);
    if (!decoded) {
        // Kept aside before a later save replaces it.
        qCWarning(lcCanvas, "event=canvas_undecodable workspace=%s at=%s",
                  qUtf8Printable(StoredJson::uuidText(workspaceID)), qUtf8Printable(decoded.error().path));
        if (persistence.setAside(path, *data)) persistence.markChecked(workspaceID);
        return std::nullopt;
    }
    persistence.markChecked(workspaceID);
    return ReadCanvas{std::move(*data), std::move(*decoded)};
}

QSet<AgentKind> savedAgents(const QList<CanvasStoredNode>& nodes) {
    QSet<AgentKind> agents;
    for (const CanvasStoredNode& stored : nodes) {
        if (stored.kind == CanvasStoredNode::terminalKind && stored.agent) agents.insert(*stored.agent);
    }
    return agents;
}

// The folder a saved agent card works in: the workspace's, else its own.
std::optional<QString> cardFolder(const std::optional<QString>& workspaceFolder, const CanvasStoredNode& stored) {
    return workspaceFolder ? workspaceFolder : stored.directory;
}

}  // namespace

QCoro::Task<QStringList> CanvasRestorer::restoreWorkspace(QUuid workspaceID, std::stop_token stop) {
    const QPointer<CanvasStore> self(&m_store);
    if (stop.stop_requested() || !m_store.nodes().isEmpty() || m_store.workspaces().activeWorkspaceID() != workspaceID)
        co_return QStringList{};

    const std::optional<QString> path = m_store.persistence().canvasFilePath(workspaceID);
    if (!path) co_return QStringList{};
    std::optional<ReadCanvas> read = readCanvas(m_store, workspaceID, *path);
    if (!read) co_return QStringList{};
    const QByteArray data = std::move(read->data);
    const CanvasStoredLayout layout = std::move(read->layout);

    m_workspaceRestoreInFlightID = workspaceID;
    const auto endRestore = qScopeGuard([self, workspaceID] {
        // Another restore may have taken over meanwhile; its mark stays.
        if (self && self->restorer().m_workspaceRestoreInFlightID == workspaceID)
            self->restorer().m_workspaceRestoreInFlightID.reset();
    });

    RestorePass pass;
    pass.workspaceID = workspaceID;
    const bool found = co_await findAgents(savedAgents(layout.nodes), pass, stop);
    if (!self || !found || stop.stop_requested()) co_return pass.warnings;

    // Other work may have shown something else, placed cards or saved the file while
    // the lookups ran: what was read no longer stands for this canvas.
    const auto current = CanvasPersistence::readCanvasBytes(*path);
    if (m_store.workspaces().activeWorkspaceID() != workspaceID || !m_store.nodes().isEmpty() || !current ||
        *current != data) {
        qCInfo(lcCanvas, "event=canvas_restore_skipped workspace=%s",
               qUtf8Printable(StoredJson::uuidText(workspaceID)));
        pass.warnings.append(kSkippedRestore);
        co_return pass.warnings;
    }

    adoptLayout(layout, pass);
    // The restored canvas is saved by the tiling that follows, with the new card ids.
    const auto arrange = qScopeGuard([self, workspaceID] {
        if (self && !self->m_nodes.isEmpty()) self->restorer().scheduleArrangeAfterRestore(workspaceID);
    });
    co_await placeCards(layout.nodes, pass, stop);
    if (self && pass.browserCardsRefused > 0) {
        // The next save writes the canvas without them: the file as it was is kept first.
        const bool kept = m_store.persistence().setAside(*path, data);
        qCWarning(lcCanvas, "event=browser_cards_refused count=%d kept=%d", pass.browserCardsRefused, int(kept));
        pass.warnings.append(
            QStringLiteral("%1 saved browser cards were not opened: %2")
                .arg(pass.browserCardsRefused)
                .arg(BrowserCardMemoryPolicy::refusal()) +
            (kept ? QStringLiteral(" The canvas as it was saved is kept beside its file.") : QString()));
    }
    co_return pass.warnings;
}

QCoro::Task<bool> CanvasRestorer::findAgents(QSet<AgentKind> agents, RestorePass& pass, std::stop_token stop) {
    const QPointer<CanvasStore> self(&m_store);
    for (const AgentKind agent : AgentKinds::codingAgents()) {
        if (!agents.contains(agent)) continue;
        if (stop.stop_requested()) co_return false;
        auto lookup = m_store.terminals().prepareExecutable(agent);
        const TerminalManager::ExecutableResult found = co_await lookup;
        if (!self) co_return false;
        if (!found) {
            pass.unavailable.insert(agent);
            pass.warnings.append(describe(found.error()));
        } else if (*found) {
            pass.executables.insert(agent, **found);
        }
    }
    co_return true;
}

void CanvasRestorer::adoptLayout(const CanvasStoredLayout& layout, RestorePass& pass) {
    m_store.camera().set(QSizeF(layout.offsetX, layout.offsetY), layout.scale);
    m_store.m_canvasStrokes = layout.strokes;
    Q_EMIT m_store.canvasStrokesChanged();
    m_store.tiler().adopt(layout.layoutMode, layout.layoutDensity, layout.layoutGap);

    if (const std::optional<QuillmereWorkspace> workspace = m_store.workspaces().workspace(pass.workspaceID))
        pass.workspaceFolder = workspace->folderPath;
    for (const CanvasStoredNode& stored : layout.nodes) {
        if (stored.kind != CanvasStoredNode::terminalKind || !stored.agent || *stored.agent == AgentKind::shell)
            continue;
        const std::optional<QString> folder = cardFolder(pass.workspaceFolder, stored);
        if (!folder) continue;
        pass.folderCounts[folderCountKey(*stored.agent, CanvasAgentSessions::folderKey(*folder))] += 1;
    }
}

QCoro::Task<> CanvasRestorer::placeCards(QList<CanvasStoredNode> nodes, RestorePass& pass, std::stop_token stop) {
    const QPointer<CanvasStore> self(&m_store);
    const QUuid workspaceID = pass.workspaceID;
    // The cards come in batches with the window drawing and taking input between them,
    // so a canvas of thousands of cards shows at once and fills in. Until the last one
    // is placed, a save writes the rest as read, and no workspace switch starts.
    m_restoreFill = RestoreFill{workspaceID, nodes, 0};
    const bool wasHeld = m_store.isSwitchingWorkspace();
    m_store.setSwitchingWorkspace(true);
    const auto endFill = qScopeGuard([self, wasHeld, workspaceID] {
        if (!self) return;
        self->m_batchingNodesChanged = false;
        // A restore of another workspace begun meanwhile (this one's was deleted) keeps the hold.
        const bool otherFilling =
            self->restorer().m_restoreFill && self->restorer().m_restoreFill->workspaceID != workspaceID;
        if (!wasHeld && !otherFilling) self->setSwitchingWorkspace(false);
    });
    m_store.m_batchingNodesChanged = true;
    bool placedAll = true;
    for (const CanvasStoredNode& stored : std::as_const(nodes)) {
        // Until a view has its size no window draws the cards nor takes input for them (a
        // launch restores before its window shows): the cards go in at once, so that every
        // card's shell starts without waiting for frames of the cards before it.
        if (m_restoreFill->next > 0 && m_restoreFill->next % restoreBatchSize == 0 && m_store.tiler().hasViewSize()) {
            m_store.m_batchingNodesChanged = false;
            Q_EMIT m_store.nodesChanged();
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self) co_return;
            m_store.m_batchingNodesChanged = true;
            // The workspace left or deleted meanwhile takes none of these cards.
            if (m_store.workspaces().activeWorkspaceID() != workspaceID || !m_restoreFill ||
                m_restoreFill->workspaceID != workspaceID) {
                if (m_restoreFill && m_restoreFill->workspaceID == workspaceID) m_restoreFill.reset();
                placedAll = false;
                break;
            }
        }
        // Stopped: the cards not placed stay in the file through every later save.
        if (stop.stop_requested()) {
            placedAll = false;
            break;
        }
        m_restoreFill->next += 1;
        placeSavedCard(stored, pass);
    }
    if (placedAll) m_restoreFill.reset();
    m_store.m_batchingNodesChanged = false;
    Q_EMIT m_store.nodesChanged();
}

void CanvasRestorer::placeSavedCard(const CanvasStoredNode& stored, RestorePass& pass) {
    if (stored.kind == CanvasStoredNode::terminalKind) {
        if (stored.agent) relaunchSavedTerminal(stored, pass);
    } else if (stored.kind == CanvasStoredNode::imageKind) {
        if (!stored.imagePath) return;
        std::shared_ptr<ImageNodeModel> model = ImageNodeModel::load(stored.id, *stored.imagePath);
        if (!model) return;
        model->setStrokes(stored.imageStrokes.value_or(QList<AnnotationStroke>{}));
        m_store.m_zCounter += 1;
        CanvasNode card;
        card.id = stored.id;
        card.content = ImageNodeContent{model};
        card.title = stored.title;
        card.position = QPointF(stored.x, stored.y);
        card.size = QSizeF(stored.width, stored.height);
        card.z = m_store.m_zCounter;
        card.imagePresentation = stored.imagePresentation;
        m_store.appendNode(std::move(card));
    } else if (stored.kind == CanvasStoredNode::browserKind) {
        if (m_store.browserCardRefusal()) {
            pass.browserCardsRefused += 1;
            return;
        }
        std::optional<QUrl> initial;
        if (stored.url) {
            const QUrl url(*stored.url, QUrl::StrictMode);
            if (url.isValid() && !url.isEmpty()) initial = url;
        }
        auto model =
            std::make_shared<BrowserNodeModel>(initial, false, stored.supportsAutomatedMediaPlayback.value_or(false));
        m_store.m_zCounter += 1;
        CanvasNode card;
        card.id = model->id;
        card.content = BrowserNodeContent{model};
        card.title = stored.title;
        card.position = QPointF(stored.x, stored.y);
        card.size = QSizeF(stored.width, stored.height);
        card.z = m_store.m_zCounter;
        m_store.appendNode(std::move(card));
    }
}

void CanvasRestorer::relaunchSavedTerminal(const CanvasStoredNode& stored, RestorePass& pass) {
    const AgentKind agent = *stored.agent;
    if (pass.unavailable.contains(agent)) {
        appendFailedTerminal(stored, unavailableReason(agent));
        return;
    }
    const TerminalPresentationMode presentation = TerminalPresentationPolicy::resolvedMode(agent, stored.presentation);

    TerminalAgentLaunchConfiguration settings = savedSettings(stored, presentation);
    // A chat card comes back on the conversation it last showed.
    if (stored.chatContinuity && stored.chatContinuity->conversationID)
        settings = settings.resuming(stored.chatContinuity->conversationID, agent);

    const std::optional<QString> folder = cardFolder(pass.workspaceFolder, stored);
    if (agent != AgentKind::shell) {
        // Two cards of one agent in one folder must not both resume its latest conversation.
        const bool sharesFolder =
            folder && pass.folderCounts.value(folderCountKey(agent, CanvasAgentSessions::folderKey(*folder))) > 1;
        settings = m_store.agents().launchableRestoration(settings, agent, folder, sharesFolder);
    }
    if (const std::optional<QString> conversation = exactConversation(settings)) {
        if (const std::optional<QString> reason = TerminalConversationRecoveryPolicy::resumeBlockReason(
                agent, *conversation, m_store.agents().homeDirectory())) {
            appendFailedTerminal(stored, *reason);
            return;
        }
    }
    // A saved name becomes the identifier it names; one that names none stays as it was
    // saved, and the launch command still refuses a value it cannot carry safely.
    if (settings.model) {
        if (std::optional<QString> resolved =
                TerminalPresentationPolicy::resolvedModelID(agent, *settings.model, {}, /*allowsCustomID*/ true))
            settings.model = std::move(resolved);
    }

    const std::optional<QString> executable =
        pass.executables.contains(agent) ? std::optional<QString>(pass.executables.value(agent)) : std::nullopt;
    auto created = m_store.terminals().createPreparedSession(agent, executable, folder, stored.title, settings,
                                                             presentation == TerminalPresentationMode::terminal);
    if (!created) {
        const QString reason = describe(created.error());
        pass.warnings.append(reason);
        appendFailedTerminal(stored, reason);
        return;
    }
    TerminalSession* session = *created;
    session->setChatContinuity(stored.chatContinuity);
    m_store.terminals().setWorkspaceID(session->id, pass.workspaceID);

    m_store.m_zCounter += 1;
    CanvasNode card;
    card.id = session->id;
    card.content = TerminalNodeContent{session->id, agent};
    card.title = session->title();
    card.position = QPointF(stored.x, stored.y);
    card.size = QSizeF(stored.width, stored.height);
    card.z = m_store.m_zCounter;
    card.presentation = presentation;
    m_store.appendNode(card);
    if (presentation == TerminalPresentationMode::tui) m_store.agents().activateChat(card.id);
}

void CanvasRestorer::appendFailedTerminal(const CanvasStoredNode& stored, const QString& reason) {
    if (!stored.agent) return;
    m_unrestoredTerminalNodes.insert(stored.id, stored);
    m_store.m_zCounter += 1;
    CanvasNode card;
    card.id = stored.id;
    card.content = TerminalNodeContent{stored.id, *stored.agent};
    card.title = stored.title;
    card.position = QPointF(stored.x, stored.y);
    card.size = QSizeF(stored.width, stored.height);
    card.z = m_store.m_zCounter;
    card.presentation = stored.presentation.value_or(TerminalPresentationMode::terminal);
    card.restorationFailure = reason;
    m_store.appendNode(std::move(card));
}

void CanvasRestorer::scheduleArrangeAfterRestore(const QUuid& workspaceID) {
    // Once, for the view's own size: on the next turn when the view has given it, else as
    // soon as it does, and at the latest after the delay, for a view that never comes.
    auto arranged = std::make_shared<bool>(false);
    auto arrange = [self = QPointer<CanvasStore>(&m_store), workspaceID, arranged] {
        if (std::exchange(*arranged, true)) return;
        if (!self || self->workspaces().activeWorkspaceID() != workspaceID) return;
        if (self->tiler().layoutMode() == CanvasLayoutMode::manual) {
            self->camera().zoomToFit();
        } else {
            self->tiler().tileNodes(CanvasTiler::Animation::animated, CanvasTiler::Saving::save);
        }
    };
    if (m_store.tiler().hasViewSize()) {
        m_clock.schedule(Nanoseconds::zero(), std::move(arrange));
        return;
    }
    QObject::connect(
        &m_store.tiler(), &CanvasTiler::viewSized, &m_store.tiler(),
        [clock = &m_clock, arrange] { clock->schedule(Nanoseconds::zero(), arrange); }, Qt::SingleShotConnection);
    m_clock.schedule(arrangeAfterRestoreDelay, std::move(arrange));
}

QList<CanvasStoredNode> CanvasRestorer::unplacedNodes(const std::optional<QUuid>& workspaceID) const {
    if (!m_restoreFill || m_restoreFill->workspaceID != workspaceID) return {};
    return m_restoreFill->nodes.mid(m_restoreFill->next);
}

bool CanvasRestorer::isTerminalAwaitingRestoration(const QUuid& nodeID) const {
    return m_unrestoredTerminalNodes.contains(nodeID);
}

QString CanvasRestorer::restorationDirectory(const QUuid& nodeID) const {
    if (const auto record = m_unrestoredTerminalNodes.constFind(nodeID);
        record != m_unrestoredTerminalNodes.constEnd() && record->directory) {
        return *record->directory;
    }
    if (const std::optional<QuillmereWorkspace> workspace = m_store.workspaces().activeWorkspace())
        return workspace->folderPath;
    return m_store.agents().homeDirectory().isEmpty() ? QDir::homePath() : m_store.agents().homeDirectory();
}

bool CanvasRestorer::restorationHasExactConversation(const QUuid& nodeID) const {
    const auto record = m_unrestoredTerminalNodes.constFind(nodeID);
    if (record == m_unrestoredTerminalNodes.constEnd()) return false;
    if (record->agent == AgentKind::shell) return true;
    std::optional<QString> conversation;
    if (record->chatContinuity) conversation = record->chatContinuity->conversationID;
    if (!conversation && record->launchConfiguration) conversation = namedConversation(*record->launchConfiguration);
    if (!conversation || !record->agent) return false;
    // A new card's identifier names nothing to retry until its agent wrote a turn under it.
    return m_store.agents().holdsSavedConversation(*conversation, *record->agent, restorationDirectory(nodeID));
}

QCoro::Task<> CanvasRestorer::retryRestoredTerminal(QUuid nodeID, std::optional<QString> conversationID,
                                                    bool startsNewConversation,
                                                    std::optional<TerminalPresentationMode> presentation) {
    const QPointer<CanvasStore> self(&m_store);
    const auto found = m_unrestoredTerminalNodes.constFind(nodeID);
    if (found == m_unrestoredTerminalNodes.constEnd() || !found->agent) co_return;
    const std::optional<QUuid> workspaceID = m_store.workspaces().activeWorkspaceID();
    if (!workspaceID) co_return;
    const AgentKind agent = *found->agent;
    const auto setFailure = [this, nodeID](const QString& reason) {
        for (CanvasNode& card : m_store.m_nodes) {
            if (card.id != nodeID) continue;
            card.restorationFailure = reason;
            Q_EMIT m_store.nodesChanged();
            return;
        }
    };
    // A chosen identifier reaches the agent's command line and its own files.
    if (conversationID && !TerminalPresentationPolicy::isResumableConversationID(*conversationID)) {
        setFailure(TerminalPresentationPolicy::unresumableConversationIDMessage());
        co_return;
    }

    // The user may have just installed or repaired the agent: no cached path.
    auto lookup = m_store.terminals().reresolveExecutable(agent);
    const TerminalManager::ExecutableResult executable = co_await lookup;
    if (!self) co_return;
    if (!executable) {
        setFailure(describe(executable.error()));
        co_return;
    }

    // The lookup let other work run: another retry may have relaunched the card, or
    // another workspace may be shown.
    const auto record = m_unrestoredTerminalNodes.constFind(nodeID);
    if (m_store.workspaces().activeWorkspaceID() != workspaceID || !m_store.node(nodeID) ||
        record == m_unrestoredTerminalNodes.constEnd())
        co_return;
    const CanvasStoredNode stored = record.value();

    TerminalAgentLaunchConfiguration settings = savedSettings(
        stored, TerminalPresentationPolicy::resolvedMode(agent, presentation ? presentation : stored.presentation));
    if (stored.chatContinuity && stored.chatContinuity->conversationID)
        settings = settings.resuming(stored.chatContinuity->conversationID, agent);
    if (conversationID) settings = settings.resuming(conversationID, agent);
    if (startsNewConversation) settings = settings.startingNewConversation(agent);

    std::optional<QString> folder;
    if (const std::optional<QuillmereWorkspace> workspace = m_store.workspaces().workspace(*workspaceID))
        folder = workspace->folderPath;
    if (!folder) folder = stored.directory;

    if (agent != AgentKind::shell && !startsNewConversation) {
        const bool sharesFolder = folder && m_store.agents().sameProviderFolderCount(agent, *folder, nodeID) > 0;
        settings = m_store.agents().launchableRestoration(settings, agent, folder, sharesFolder);
    }
    if (!startsNewConversation) {
        if (const std::optional<QString> conversation = exactConversation(settings)) {
            if (const std::optional<QString> reason = TerminalConversationRecoveryPolicy::resumeBlockReason(
                    agent, *conversation, m_store.agents().homeDirectory())) {
                setFailure(*reason);
                co_return;
            }
        }
    }

    std::optional<AgentChatContinuity> continuity = stored.chatContinuity;
    if (conversationID || startsNewConversation) {
        // Follow-ups queued for the old conversation must not be sent into the new one.
        AgentChatContinuity changed = stored.chatContinuity.value_or(AgentChatContinuity{});
        if (!stored.chatContinuity) changed.draftIdentity = QUuid::createUuid().toString(QUuid::WithoutBraces);
        changed.queue.pauseAll();
        changed.queue.contextID = QUuid::createUuid();
        changed.conversationID = namedConversation(settings);
        if (changed.conversationID != stored.chatContinuity.value_or(AgentChatContinuity{}).conversationID)
            changed.answers.clear();
        continuity = std::move(changed);
    }

    const TerminalPresentationMode resolved =
        TerminalPresentationPolicy::resolvedMode(agent, presentation ? presentation : stored.presentation);
    auto created = m_store.terminals().createPreparedSession(agent, *executable, folder, stored.title, settings,
                                                             resolved == TerminalPresentationMode::terminal);
    if (!created) {
        setFailure(describe(created.error()));
        co_return;
    }
    TerminalSession* session = *created;
    session->setChatContinuity(continuity);
    m_store.terminals().setWorkspaceID(session->id, *workspaceID);

    for (CanvasNode& card : m_store.m_nodes) {
        if (card.id != nodeID) continue;
        // Same title, frame and z: the card stays where the user left it.
        card.id = session->id;
        card.content = TerminalNodeContent{session->id, agent};
        card.presentation = resolved;
        card.imagePresentation.reset();
        card.restorationFailure.reset();
        break;
    }
    m_unrestoredTerminalNodes.remove(nodeID);
    m_store.camera().renameFocusedNode(nodeID, session->id);
    Q_EMIT m_store.nodesChanged();

    if (resolved == TerminalPresentationMode::tui) m_store.agents().activateChat(session->id);
    m_store.persist();
}

}  // namespace qm
