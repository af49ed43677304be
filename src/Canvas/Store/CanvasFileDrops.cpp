#include "Canvas/Store/CanvasFileDrops.h"

#include <algorithm>

#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/FileDropPayloadPolicy.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/Launch/TerminalEscapedPath.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

QM_LOGGING_CATEGORY(lcCanvasFileDrops, "canvas.drops")

namespace qm {

namespace {

using Receipt = TerminalFileAttachmentReceipt;

const QString kNotATerminal = QStringLiteral("The selected canvas node is not a terminal.");
const QString kUnresolved = QStringLiteral("The drop did not resolve to an existing local file.");
const QString kNotRunning = QStringLiteral("That terminal is no longer running.");
// A name with a control character would reach the agent's terminal as keys.
const QString kControlCharacter = QStringLiteral("The file name contains a control character, so it wasn't typed.");

QString word(CanvasFileDrops::ChipStatus status) {
    switch (status) {
    case CanvasFileDrops::ChipStatus::queued: return QStringLiteral("queued");
    case CanvasFileDrops::ChipStatus::attached: return QStringLiteral("attached");
    case CanvasFileDrops::ChipStatus::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

bool holdsControlCharacter(const QString& text) {
    return std::ranges::any_of(text, [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

QString dropKey(const QUuid& nodeID, const QList<QUrl>& urls) {
    QStringList parts{nodeID.toString(QUuid::WithoutBraces).toUpper()};
    for (const QUrl& url : urls) parts.append(url.path(QUrl::FullyDecoded));
    return parts.join(QChar(u'\0'));
}

void post(ErrorCenter* errors, ToastStyle style, const QString& title, const QString& message) {
    if (errors) errors->post(Toast::make(style, title, message), CanvasFileDrops::toastDisplayTime);
}

void report(const CanvasFileDrops::ReceiptHandler& onReceipt, const Receipt& receipt) {
    if (onReceipt) onReceipt(receipt);
}

}  // namespace

CanvasFileDrops::CanvasFileDrops(CanvasStore& store, Clock& clock)
    : m_store(store), m_clock(clock), m_hoverClearTimer(clock) {}

QString CanvasFileDrops::dropName(const QList<QUrl>& urls) {
    if (urls.size() == 1) return QFileInfo(urls.first().path(QUrl::FullyDecoded)).fileName();
    return QString::number(urls.size()) + QStringLiteral(" files");
}

bool CanvasFileDrops::isImageFile(const QUrl& url) {
    static const QStringList extensions = {
        QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("heic"),
        QStringLiteral("gif"), QStringLiteral("tiff"), QStringLiteral("webp"), QStringLiteral("bmp"),
    };
    return extensions.contains(QFileInfo(url.path(QUrl::FullyDecoded)).suffix().toLower());
}

void CanvasFileDrops::setDropHoverNodeID(std::optional<QUuid> target) {
    if (m_dropHoverNodeID == target) return;
    m_dropHoverNodeID = target;
    Q_EMIT dropHoverNodeIDChanged();
}

void CanvasFileDrops::publishHover(std::optional<QUuid> target) {
    m_hoverClearTimer.cancel();
    setDropHoverNodeID(target);
    // A drag that ends without an exit leaves no highlight behind for long.
    if (target) m_hoverClearTimer.start(hoverClearDelay, [this] { setDropHoverNodeID(std::nullopt); });
}

std::optional<QUuid> CanvasFileDrops::agentCardAt(QPointF viewPoint) const {
    const std::optional<CanvasNode> card = m_store.drag().nodeAtCanvasPoint(m_store.viewToCanvas(viewPoint));
    if (!card || !card->isTerminal()) return std::nullopt;
    return card->id;
}

void CanvasFileDrops::updateDropHover(std::optional<QPointF> viewPoint) {
    publishHover(viewPoint ? agentCardAt(*viewPoint) : std::nullopt);
}

void CanvasFileDrops::updateDropHover(std::optional<QUuid> terminalNodeID) {
    std::optional<QUuid> target;
    if (terminalNodeID) {
        const std::optional<CanvasNode> card = m_store.node(*terminalNodeID);
        if (card && card->isTerminal()) target = card->id;
    }
    publishHover(target);
}

void CanvasFileDrops::handleFileDrop(const QUrl& url, QPointF viewPoint, ErrorCenter* errors) {
    setDropHoverNodeID(std::nullopt);
    const QPointF point = m_store.viewToCanvas(viewPoint);
    if (const std::optional<CanvasNode> card = m_store.drag().nodeAtCanvasPoint(point)) {
        if (handleTerminalFileDrop({url}, card->id, errors)) return;
    }
    const QString name = dropName({url});
    if (isImageFile(url)) {
        if (!m_store.addImage(url.toLocalFile(), name, point)) return;
        post(errors, ToastStyle::info, QStringLiteral("Added to canvas"),
             QStringLiteral("Drop onto a terminal to attach it to an agent instead."));
        return;
    }
    post(errors, ToastStyle::info, QStringLiteral("Dropped ") + name,
         QStringLiteral("Drop it onto a terminal to attach it to that agent."));
}

bool CanvasFileDrops::handleTerminalFileDrop(const QList<QUrl>& urls, const QUuid& nodeID, ErrorCenter* errors,
                                             ReceiptHandler onReceipt) {
    setDropHoverNodeID(std::nullopt);
    const std::optional<CanvasNode> card = m_store.node(nodeID);
    const auto* terminal = card ? std::get_if<TerminalNodeContent>(&card->content) : nullptr;
    if (!terminal) {
        report(onReceipt, Receipt::failed(kNotATerminal));
        return false;
    }

    const QString givenName = dropName(urls);
    QList<QVariant> items;
    for (const QUrl& url : urls) items.append(url);
    const std::optional<QList<QUrl>> resolved =
        urls.isEmpty() ? std::nullopt : FileDropPayloadPolicy::uniqueLocalFileURLs(items);
    if (!resolved || resolved->isEmpty()) return failDrop(nodeID, givenName, kUnresolved, errors, onReceipt);
    if (std::ranges::any_of(*resolved,
                            [](const QUrl& url) { return holdsControlCharacter(url.path(QUrl::FullyDecoded)); }))
        return failDrop(nodeID, givenName, kControlCharacter, errors, onReceipt);

    const Nanoseconds now = m_clock.uptime();
    m_recentTerminalFileDrops.removeIf([&](const auto& entry) { return now - entry.value() >= duplicateWindow; });
    const QString key = dropKey(nodeID, *resolved);
    // A second delivery of the same drop: the first one stands.
    if (m_recentTerminalFileDrops.contains(key)) {
        report(onReceipt, Receipt::duplicate());
        return true;
    }
    m_recentTerminalFileDrops.insert(key, now);
    const QString name = dropName(*resolved);

    if (card->presentation == TerminalPresentationMode::tui && m_store.chats().session(nodeID)) {
        attachToChat(nodeID, *resolved, name, onReceipt);
        return true;
    }
    return typeIntoTerminal(nodeID, terminal->sessionID, *resolved, name, givenName, errors, onReceipt);
}

bool CanvasFileDrops::failDrop(const QUuid& nodeID, const QString& name, const QString& reason, ErrorCenter* errors,
                               const ReceiptHandler& onReceipt) {
    report(onReceipt, Receipt::failed(reason));
    showAttachmentChip(nodeID, name, ChipStatus::failed);
    post(errors, ToastStyle::warning, QStringLiteral("Attachment wasn't inserted"), reason);
    return true;
}

void CanvasFileDrops::attachToChat(const QUuid& nodeID, const QList<QUrl>& urls, const QString& name,
                                   const ReceiptHandler& onReceipt) {
    m_store.bringToFront(nodeID);
    AgentChatSession* chat = m_store.chats().session(nodeID);
    chat->attach(urls);
    const bool queued = chat->transcript().status.kind == AgentChatStatus::Kind::exited || chat->isConnecting();
    showAttachmentChip(nodeID, name, queued ? ChipStatus::queued : ChipStatus::attached);
    qCInfo(lcCanvasFileDrops, "event=chat_attachment files=%lld queued=%s", static_cast<long long>(urls.size()),
           queued ? "true" : "false");
    report(onReceipt, queued ? Receipt::queued() : Receipt::attached());
    if (!queued) m_store.flashInjection(nodeID);
}

bool CanvasFileDrops::typeIntoTerminal(const QUuid& nodeID, const QUuid& sessionID, const QList<QUrl>& urls,
                                       const QString& name, const QString& givenName, ErrorCenter* errors,
                                       const ReceiptHandler& onReceipt) {
    TerminalSession* session = m_store.terminals().session(sessionID);
    if (!session || !session->isRunning()) return failDrop(nodeID, givenName, kNotRunning, errors, onReceipt);
    m_store.bringToFront(nodeID);

    QStringList paths;
    for (const QUrl& url : urls) paths.append(terminalEscapedPath(url));
    // Spaces around the paths keep them apart from whatever the prompt box holds.
    TerminalSession::InjectionRequest request;
    request.prompt = QStringLiteral(" ") + paths.join(QLatin1Char(' ')) + QStringLiteral(" ");
    request.submit = false;
    request.expectedDraftIdentity = session->verifiedDraftIdentityForInsertion();
    const bool intoDraft = request.expectedDraftIdentity.has_value();
    request.composerRequirement =
        intoDraft ? TerminalInjectionComposerRequirement::draft : TerminalInjectionComposerRequirement::empty;
    request.allowsPromptCycleDraftInsertion = intoDraft;
    request.rejectIfNotImmediatelyDeliverable = intoDraft;
    request.cognitionConfirmedEmpty = false;
    request.awaitsReadyComposer = false;
    TerminalDeliveryTicket ticket = session->inject(std::move(request));

    const QPointer<CanvasFileDrops> self(this);
    const QPointer<TerminalSession> weakSession(session);
    const QPointer<ErrorCenter> weakErrors(errors);
    if (!ticket.isFinished()) {
        report(onReceipt, Receipt::queued());
        showAttachmentChip(nodeID, name, ChipStatus::queued);
        post(errors, ToastStyle::info, QStringLiteral("Attachment queued for ") + session->title(),
             QStringLiteral("It will appear when the agent's verified main prompt is ready."));
    }
    ticket.whenFinished([self, weakSession, weakErrors, nodeID, name, onReceipt](const TerminalDeliveryTicket& ended) {
        switch (ended.state()) {
        case TerminalDeliveryTicket::State::written:
            if (!self || !weakSession) return;
            report(onReceipt, Receipt::attached());
            self->m_store.flashInjection(nodeID);
            self->showAttachmentChip(nodeID, name, ChipStatus::attached);
            post(weakErrors, ToastStyle::success, QStringLiteral("Attached to ") + weakSession->title(),
                 QStringLiteral("The file path is now in the agent's prompt box."));
            return;
        case TerminalDeliveryTicket::State::failed: {
            const QString reason = ended.error() ? describe(*ended.error()) : QString();
            report(onReceipt, Receipt::failed(reason));
            if (self) self->showAttachmentChip(nodeID, name, ChipStatus::failed);
            post(weakErrors, ToastStyle::warning,
                 QStringLiteral("Attachment wasn't inserted into ") +
                     (weakSession ? weakSession->title() : QStringLiteral("the terminal")),
                 reason);
            return;
        }
        // Nothing can cancel it: the request carries no token.
        case TerminalDeliveryTicket::State::cancelled:
        case TerminalDeliveryTicket::State::queued: return;
        }
    });
    return true;
}

void CanvasFileDrops::showAttachmentChip(const QUuid& nodeID, const QString& name, ChipStatus status) {
    const QString label = name + QLatin1Char(' ') + word(status);
    m_attachmentFlash.insert(nodeID, label);
    Q_EMIT attachmentFlashChanged();
    // Never cancelled: a newer chip of another label outlives this timer, one of the
    // same label goes with it.
    m_clock.schedule(chipDisplayTime, [self = QPointer<CanvasFileDrops>(this), nodeID, label] {
        if (!self || self->m_attachmentFlash.value(nodeID) != label) return;
        self->m_attachmentFlash.remove(nodeID);
        Q_EMIT self->attachmentFlashChanged();
    });
}

}  // namespace qm
