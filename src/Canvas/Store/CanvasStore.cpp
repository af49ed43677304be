#include "Canvas/Store/CanvasStore.h"

#include <algorithm>

#include <QPointer>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasBoundsPolicy.h"
#include "Canvas/Store/CanvasLog.h"
#include "Canvas/Store/CanvasOverviewPolicy.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Terminal/Sessions/TerminalManager.h"

QM_LOGGING_CATEGORY(lcCanvas, "canvas")

namespace qm {

CanvasStore::CanvasStore(TerminalManager& terminals, WorkspaceStore& workspaces, AgentChatManager& chats, Clock& clock,
                         QObject* parent)
    : QObject(parent), m_terminals(terminals), m_workspaces(workspaces), m_chats(chats), m_clock(clock) {}

CanvasStore::~CanvasStore() = default;

void CanvasStore::setNodes(QList<CanvasNode> nodes) {
    m_nodes = std::move(nodes);
    Q_EMIT nodesChanged();
}

void CanvasStore::setSwitchingWorkspace(bool switching) {
    if (m_isSwitchingWorkspace == switching) return;
    m_isSwitchingWorkspace = switching;
    Q_EMIT isSwitchingWorkspaceChanged();
}

bool CanvasStore::setNodeFrame(const QUuid& id, const QRectF& wanted) {
    const QRectF frame(CanvasBoundsPolicy::point(wanted.topLeft()), CanvasBoundsPolicy::cardSize(wanted.size()));
    for (CanvasNode& node : m_nodes) {
        if (node.id != id) continue;
        if (node.position == frame.topLeft() && node.size == frame.size()) return false;
        node.position = frame.topLeft();
        node.size = frame.size();
        return true;
    }
    return false;
}

QCoro::Task<QStringList> CanvasStore::restore(std::stop_token stop) {
    const std::optional<QUuid> active = m_workspaces.activeWorkspaceID();
    if (!active) co_return QStringList{};
    auto restoring = m_restorer.restoreWorkspace(*active, stop);
    co_return co_await restoring;
}

QCoro::Task<std::expected<CanvasStore::WorkspaceSwitchOutcome, WorkspaceStoreError>> CanvasStore::switchWorkspace(
    QUuid target) {
    return m_runtimeCache.switchWorkspace(target);
}

QCoro::Task<std::expected<QStringList, WorkspaceStoreError>> CanvasStore::deleteWorkspace(QUuid id) {
    return m_runtimeCache.deleteWorkspace(id);
}

void CanvasStore::persist() { m_persistence.persist(); }

QJsonArray CanvasStore::overview() const { return CanvasOverviewPolicy::overview(*this); }

// --- Cards --------------------------------------------------------------------

std::optional<CanvasNode> CanvasStore::node(const QUuid& id) const {
    if (const CanvasNode* found = findNode(id)) return *found;
    return std::nullopt;
}

const CanvasNode* CanvasStore::findNode(const QUuid& id) const {
    const auto hinted = [&]() -> const CanvasNode* {
        const auto at = m_nodeIndex.constFind(id);
        if (at == m_nodeIndex.constEnd() || *at >= m_nodes.size() || m_nodes[*at].id != id) return nullptr;
        return &m_nodes[*at];
    };
    if (const CanvasNode* found = hinted()) return found;
    m_nodeIndex.clear();
    m_nodeIndex.reserve(m_nodes.size());
    // The first of two cards with one id is the one found.
    for (qsizetype at = m_nodes.size() - 1; at >= 0; --at) m_nodeIndex.insert(m_nodes[at].id, at);
    return hinted();
}

TerminalSession* CanvasStore::terminalSession(const QUuid& nodeID) const {
    const CanvasNode* found = findNode(nodeID);
    if (!found) return nullptr;
    const auto* terminal = std::get_if<TerminalNodeContent>(&found->content);
    return terminal ? m_terminals.session(terminal->sessionID) : nullptr;
}

QSet<QUuid> CanvasStore::activeTerminalSessionIDs() const {
    QSet<QUuid> ids;
    for (const CanvasNode& candidate : m_nodes) {
        if (const auto* terminal = std::get_if<TerminalNodeContent>(&candidate.content))
            ids.insert(terminal->sessionID);
    }
    return ids;
}

std::optional<QUuid> CanvasStore::primaryTileNodeID() const {
    for (const CanvasNode& candidate : m_nodes) {
        if (!candidate.isImage()) return candidate.id;
    }
    return std::nullopt;
}

bool CanvasStore::isTerminalDestinationLive(const TerminalSession& session) const {
    if (session.isRunning()) return true;
    const AgentChatSession* chat = m_chats.session(session.id);
    return chat && chat->isRunning();
}

bool CanvasStore::isTerminalDestinationReady(const TerminalSession& session) const {
    // A card with a native chat is reached through the chat only.
    if (const AgentChatSession* chat = m_chats.session(session.id)) {
        const auto status = chat->transcript().status.kind;
        return (status == AgentChatStatus::Kind::idle || status == AgentChatStatus::Kind::failed) && !chat->isSending();
    }
    return session.runtimeState() == TerminalRuntimeState::ready &&
           session.deliveryComposerState() == TerminalComposerState::empty;
}

QPointF CanvasStore::nextSpawnPosition(QSizeF size) const {
    if (m_nodes.isEmpty()) {
        const QSizeF view = m_tiler.viewSize();
        const QSizeF offset = m_camera.offset();
        const double scale = m_camera.scale();
        return {(view.width() * 0.5 - offset.width()) / scale - size.width() * 0.5,
                (view.height() * 0.5 - offset.height()) / scale - size.height() * 0.5};
    }
    // The earliest card wins a tie on the right edge.
    const CanvasNode* rightmost = &m_nodes.first();
    for (const CanvasNode& candidate : m_nodes) {
        if (candidate.position.x() + candidate.size.width() > rightmost->position.x() + rightmost->size.width())
            rightmost = &candidate;
    }
    return {rightmost->position.x() + rightmost->size.width() + spawnSpacing, rightmost->position.y()};
}

void CanvasStore::bringToFront(const QUuid& id) {
    m_zCounter += 1;
    const auto found = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const CanvasNode& n) { return n.id == id; });
    if (found == m_nodes.end()) return;
    found->z = m_zCounter;
    Q_EMIT nodesChanged();
    const std::optional<QUuid> target = found->isImage() ? std::optional<QUuid>(id) : std::nullopt;
    if (m_annotationImageID != target) {
        m_annotationImageID = target;
        Q_EMIT annotationImageIDChanged();
    }
}

void CanvasStore::flashInjection(const QUuid& nodeID) {
    ++m_injectionPulse[nodeID];
    Q_EMIT injectionPulseChanged(nodeID);
}

void CanvasStore::remove(const QUuid& id) {
    m_restorer.forgetUnrestored(id);
    m_injectionPulse.remove(id);

    const std::optional<CanvasNode> removed = node(id);
    if (removed) {
        if (const auto* terminal = std::get_if<TerminalNodeContent>(&removed->content)) {
            m_terminals.close(terminal->sessionID);
            m_chats.close(id);
        } else if (const auto* browser = std::get_if<BrowserNodeContent>(&removed->content)) {
            if (browser->model) browser->model->teardown();
        }
    }
    if (m_camera.focusedNodeID() == id) m_camera.restoreFocusPresentation(true);

    if (m_nodes.removeIf([&](const CanvasNode& candidate) { return candidate.id == id; }) > 0) Q_EMIT nodesChanged();

    m_presentations.forget(id);

    persist();

    if (!removed || removed->isImage()) return;
    // A re-tile meant for this canvas must not land on another workspace's.
    const std::optional<QUuid> workspaceID = m_workspaces.activeWorkspaceID();
    m_clock.schedule(CanvasTiler::retileAfterRemoveDelay, [self = QPointer<CanvasStore>(this), workspaceID] {
        if (!self || self->m_workspaces.activeWorkspaceID() != workspaceID) return;
        self->m_tiler.tileNodes(CanvasTiler::Animation::animated, CanvasTiler::Saving::save);
    });
}

void CanvasStore::appendNode(CanvasNode node) {
    node.position = CanvasBoundsPolicy::point(node.position);
    node.size = CanvasBoundsPolicy::cardSize(node.size);
    m_nodes.append(std::move(node));
    if (!m_batchingNodesChanged) Q_EMIT nodesChanged();
}

std::expected<CanvasNode, TerminalLaunchError> CanvasStore::addPreparedTerminal(
    AgentKind agent, const std::optional<QString>& executablePath, const std::optional<QString>& directory,
    const std::optional<QString>& title, const TerminalAgentLaunchConfiguration& launchConfiguration,
    std::optional<QPointF> at, std::optional<TerminalPresentationMode> presentationOverride) {
    (void)at;
    std::optional<TerminalPresentationMode> requested = presentationOverride;
    if (!requested && m_defaultAgentPresentationProvider) requested = m_defaultAgentPresentationProvider();
    const TerminalPresentationMode presentation = TerminalPresentationPolicy::resolvedMode(agent, requested);

    const std::optional<QUuid> workspaceID = m_workspaces.activeWorkspaceID();
    std::optional<QString> folder = directory;
    if (const std::optional<QuillmereWorkspace> workspace = m_workspaces.activeWorkspace())
        folder = workspace->folderPath;

    auto created = m_terminals.createPreparedSession(agent, executablePath, folder, title, launchConfiguration,
                                                     presentation == TerminalPresentationMode::terminal);
    if (!created) return std::unexpected(created.error());
    TerminalSession* session = *created;
    if (workspaceID) m_terminals.setWorkspaceID(session->id, *workspaceID);

    m_zCounter += 1;
    CanvasNode card;
    card.id = session->id;
    card.content = TerminalNodeContent{session->id, agent};
    card.title = session->title();
    card.position = nextSpawnPosition(terminalCardSize);
    card.size = terminalCardSize;
    card.z = m_zCounter;
    card.presentation = presentation;
    appendNode(card);

    if (presentation == TerminalPresentationMode::tui) m_agents.activateChat(card.id);
    m_tiler.autoArrangeAfterAdd();
    m_persistence.persistAdded();
    return card;
}

std::optional<QString> CanvasStore::browserCardRefusal() const {
    const auto cards = std::ranges::count_if(
        m_nodes, [](const CanvasNode& card) { return std::holds_alternative<BrowserNodeContent>(card.content); });
    const BrowserCardMemoryPolicy::AddressSpace space =
        m_addressSpace ? m_addressSpace() : BrowserCardMemoryPolicy::current();
    if (BrowserCardMemoryPolicy::roomForAnotherCard(space, qsizetype(cards))) return std::nullopt;
    return BrowserCardMemoryPolicy::refusal();
}

CanvasNode CanvasStore::addBrowserCommitted(const std::optional<QUrl>& url, std::optional<QPointF> at,
                                            bool deferInitialNavigation, bool supportsAutomatedMediaPlayback) {
    (void)at;
    auto model = std::make_shared<BrowserNodeModel>(url, deferInitialNavigation, supportsAutomatedMediaPlayback);
    m_zCounter += 1;
    CanvasNode card;
    card.id = model->id;
    card.content = BrowserNodeContent{model};
    card.title = QStringLiteral("Browser");
    card.position = nextSpawnPosition(browserCardSize);
    card.size = browserCardSize;
    card.z = m_zCounter;
    appendNode(card);
    m_tiler.autoArrangeAfterAdd();
    m_persistence.persistAdded();
    return card;
}

std::optional<CanvasNode> CanvasStore::addImage(const QString& filePath, const QString& title,
                                                std::optional<QPointF> at,
                                                std::optional<ImageNodePresentation> presentation) {
    std::shared_ptr<ImageNodeModel> model = ImageNodeModel::load(QUuid::createUuid(), filePath);
    if (!model) return std::nullopt;
    m_zCounter += 1;

    QSizeF size = thumbnailCardSize;
    if (presentation != ImageNodePresentation::thumbnail) size = expandedImageCardSize(model->pointSize);
    CanvasNode card;
    card.id = model->id;
    card.content = ImageNodeContent{model};
    card.title = title;
    card.size = size;
    if (!at) {
        card.position = nextSpawnPosition(size);
    } else {
        // Dropped near an edge, the picture still stands whole in the view, clear of the pill.
        const QPointF near = presentation == ImageNodePresentation::thumbnail ? *at : *at - QPointF(320, 40);
        card.position = CanvasArrangementPolicy::positionInView(
            near, size, m_tiler.viewSize(), {.offset = m_camera.offset(), .scale = m_camera.scale()});
    }
    card.z = m_zCounter;
    card.imagePresentation = presentation;
    appendNode(card);
    if (m_tiler.moveImagesOffTiles()) Q_EMIT nodesChanged();
    persist();
    return card;
}

QPointF CanvasStore::captureThumbnailPosition() const {
    const auto thumbnails = std::ranges::count_if(
        m_nodes, [](const CanvasNode& card) { return card.imagePresentation == ImageNodePresentation::thumbnail; });
    const double scale = std::max(m_camera.scale(), 0.001);
    const double cascade = static_cast<double>(thumbnails % 6) * 18;
    const QSizeF view = m_tiler.viewSize();
    const double left = std::max(view.width() - thumbnailCardSize.width() * scale - 28 - cascade, 28.0);
    // Above the band the voice pill takes at the foot of the view.
    const double top = std::max(
        view.height() - thumbnailCardSize.height() * scale - CanvasArrangementPolicy::chromeBottom - cascade, 74.0);
    return {(left - m_camera.offset().width()) / scale, (top - m_camera.offset().height()) / scale};
}

std::optional<QUuid> CanvasStore::addCapturedImage(const QString& filePath, const QString& title) {
    std::shared_ptr<ImageNodeModel> model = ImageNodeModel::load(QUuid::createUuid(), filePath);
    if (!model) return std::nullopt;
    m_camera.restoreFocusPresentation(false);
    m_zCounter += 1;
    CanvasNode card;
    card.id = model->id;
    card.content = ImageNodeContent{model};
    card.title = title;
    card.position = captureThumbnailPosition();
    card.size = thumbnailCardSize;
    card.z = m_zCounter;
    card.imagePresentation = ImageNodePresentation::thumbnail;
    appendNode(card);
    if (m_tiler.moveImagesOffTiles()) Q_EMIT nodesChanged();
    persist();
    return card.id;
}

void CanvasStore::expandCapturedImage(const QUuid& id) {
    const std::optional<CanvasNode> card = node(id);
    if (!card || !card->imagePresentation) return;
    const std::shared_ptr<ImageNodeModel> model = imageModel(id);
    if (!model) return;
    m_camera.restoreFocusPresentation(false);
    const QSizeF size = expandedImageCardSize(model->pointSize);
    m_zCounter += 1;
    const auto index = std::ranges::find(m_nodes, id, &CanvasNode::id) - m_nodes.begin();
    if (index >= m_nodes.size()) return;
    CanvasNode& shown = m_nodes[index];
    shown.imagePresentation = ImageNodePresentation::expanded;
    shown.size = size;
    const QSizeF view = m_tiler.viewSize();
    shown.position = CanvasBoundsPolicy::point(viewToCanvas(QPointF(view.width() / 2, view.height() / 2)) -
                                               QPointF(size.width() / 2, size.height() / 2));
    shown.z = m_zCounter;
    Q_EMIT nodesChanged();
    m_camera.focus(id);
    persist();
}

void CanvasStore::collapseCapturedImage(const QUuid& id) {
    const std::optional<CanvasNode> card = node(id);
    if (!card || !card->isImage()) return;
    m_camera.restoreFocusPresentation(false);
    bringToFront(id);
    // Counted before this card turns back into one, as a new capture would be.
    const QPointF position = captureThumbnailPosition();
    const auto index = std::ranges::find(m_nodes, id, &CanvasNode::id) - m_nodes.begin();
    if (index >= m_nodes.size()) return;
    CanvasNode& shown = m_nodes[index];
    shown.imagePresentation = ImageNodePresentation::thumbnail;
    shown.size = thumbnailCardSize;
    shown.position = CanvasBoundsPolicy::point(position);
    m_tiler.moveImagesOffTiles();
    Q_EMIT nodesChanged();
    persist();
}

void CanvasStore::showHint(CanvasHint hint) {
    m_hint = std::move(hint);
    Q_EMIT hintChanged();
    // A newer hint restarts the display time.
    if (!m_hintHeld) startHintClearing();
}

void CanvasStore::startHintClearing() {
    m_hintClearTimer.start(hintDisplayTime, [self = QPointer<CanvasStore>(this)] {
        if (!self || !self->m_hint) return;
        self->m_hint.reset();
        Q_EMIT self->hintChanged();
    });
}

void CanvasStore::holdHint(bool held) {
    if (m_hintHeld == held) return;
    m_hintHeld = held;
    if (held) {
        m_hintClearTimer.cancel();
    } else if (m_hint) {
        startHintClearing();
    }
}

void CanvasStore::dismissHint() {
    m_hintClearTimer.cancel();
    if (!m_hint) return;
    m_hint.reset();
    Q_EMIT hintChanged();
}

void CanvasStore::setCanvasTool(AnnotationTool tool) {
    if (m_canvasTool == tool) return;
    m_canvasTool = tool;
    Q_EMIT canvasToolChanged();
}

void CanvasStore::setPendingTextPosition(std::optional<QPointF> point) {
    if (m_pendingTextPosition == point) return;
    m_pendingTextPosition = point;
    Q_EMIT pendingTextPositionChanged();
}

}  // namespace qm
