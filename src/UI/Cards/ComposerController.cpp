#include "UI/Cards/ComposerController.h"

#include <algorithm>
#include <functional>

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Platform/FilePicker.h"

QM_LOGGING_CATEGORY(lcComposer, "agent-chat")

namespace qm {
namespace {

using Kind = AgentChatStatus::Kind;
using Outcome = AgentChatSubmissionOutcome;

const char* flag(bool value) { return value ? "true" : "false"; }

QString followUps(qsizetype count) { return QString::number(count) + QStringLiteral(" follow-up"); }

// The hint a failed send leaves, by the status when its outcome arrived.
QString failureHint(Kind status, const QString& name) {
    if (status == Kind::exited)
        return name + QStringLiteral(" could not be reopened — your draft and files are kept. Send again to retry.");
    return QStringLiteral("Delivery failed — your draft is preserved for retry.");
}

QString attachedHint(const QStringList& files) {
    const QString label = files.size() == 1 ? QUrl::fromLocalFile(files.first()).fileName()
                                            : QString::number(files.size()) + QStringLiteral(" files");
    return QStringLiteral("Attached ") + label + QStringLiteral(" — sent with your next message.");
}

QCoro::Task<> runSend(QPointer<ComposerController> composer, QPointer<AgentChatSession> session, QString message,
                      QString draft, QString identity, std::uint64_t generation,
                      std::function<void(Outcome, QString, QString, std::uint64_t)> settle) {
    const Outcome outcome = co_await session->send(std::move(message));
    if (!composer || !session) co_return;
    settle(outcome, draft, identity, generation);
}

QCoro::Task<> runAttach(QPointer<ComposerController> composer, QPointer<AgentChatSession> session, FilePicker* files,
                        FilePickerRequest request, QPointer<QWindow> host) {
    const QStringList chosen = co_await files->chooseFiles(std::move(request), host.data());
    if (!composer || !session || chosen.isEmpty()) co_return;
    QList<QUrl> urls;
    for (const QString& file : chosen) urls.append(QUrl::fromLocalFile(file));
    session->attach(urls);
    composer->setHint(attachedHint(chosen), false);
}

}  // namespace

ComposerController::ComposerController(AgentChatSession& session, QUuid nodeID, Clock& clock, CanvasStore* canvas,
                                       FilePicker* files, ErrorCenter* errors, ModelQuery models, QObject* parent)
    : QObject(parent),
      m_session(&session),
      m_nodeID(nodeID),
      m_clock(clock),
      m_canvas(canvas),
      m_files(files),
      m_seenStartGeneration(session.startGeneration()),
      m_errors(errors),
      m_chipMenu(new AgentChipMenuModel(this)) {
    connect(&session, &AgentChatSession::changed, this, &ComposerController::sessionChanged);
    connect(&session, &QObject::destroyed, this, &ComposerController::changed);
    connect(m_chipMenu, &AgentChipMenuModel::chosen, this, &ComposerController::chooseFromMenu);
    connect(m_chipMenu, &AgentChipMenuModel::customSubmitted, this, &ComposerController::chooseCustom);
    loadModels(std::move(models));
}

ComposerController::~ComposerController() {
    if (m_hintTimer) m_clock.cancel(m_hintTimer);
}

QString ComposerController::draft() const { return m_session ? m_session->draft() : QString(); }

void ComposerController::setDraft(const QString& draft) {
    if (m_session) m_session->setDraft(draft);
}

QString ComposerController::name() const { return m_session ? displayName(m_session->agent()) : QString(); }

QColor ComposerController::tint() const {
    if (!m_session) return {};
    const AgentTint t = qm::tint(m_session->agent());
    return QColor::fromRgbF(float(t.red), float(t.green), float(t.blue), float(t.opacity));
}

bool ComposerController::busy() const {
    if (!m_session) return false;
    const Kind status = m_session->transcript().status.kind;
    return status == Kind::working || status == Kind::needsApproval;
}

bool ComposerController::canSend() const {
    if (!m_session) return false;
    return !m_session->draft().trimmed().isEmpty() || !m_session->attachments().isEmpty();
}

bool ComposerController::canInterrupt() const { return m_session && m_session->canInterrupt(); }

QString ComposerController::placeholder() const {
    if (!m_session) return {};
    const QString message = QStringLiteral("Message ") + name();
    if (m_session->transcript().status.kind == Kind::exited)
        return message + QStringLiteral(" — sending reopens this conversation");
    if (busy() && m_session->canSteerLiveTurn())
        return message + QStringLiteral(" — it joins the current turn (Alt+Enter for a new line)");
    if (busy())
        return QStringLiteral("Queue a follow-up for ") + name() + QStringLiteral("… (Alt+Enter for a new line)");
    return message + QStringLiteral("… (Alt+Enter for a new line)");
}

bool ComposerController::showsPlaceholder() const { return draft().isEmpty(); }

QString ComposerController::composerHint() const {
    if (!m_session) return {};
    if (m_session->isInterrupting())
        return QStringLiteral("Stopping the current turn… anything you send goes out right after.");
    if (m_session->isConnecting())
        return QStringLiteral("Connecting to ") + name() +
               QStringLiteral("… anything you send goes out once it's ready.");
    if (m_hint) return *m_hint;
    const QList<AgentChatQueuedFollowUp> queued = m_session->queue().items();
    if (queued.isEmpty()) {
        if (!busy()) return QStringLiteral("Enter to send · Alt+Enter for a new line");
        if (m_session->canSteerLiveTurn())
            return QStringLiteral("Enter sends into the current turn · Alt+Enter for a new line");
        return QStringLiteral("Enter queues a follow-up · Alt+Enter for a new line · Stop ends the current turn");
    }
    const qsizetype waiting = std::ranges::count_if(queued, [](const auto& followUp) { return !followUp.paused; });
    if (waiting == 0) {
        return followUps(queued.size()) + (queued.size() == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) +
               QStringLiteral(" paused — review the queued messages above.");
    }
    return followUps(waiting) + (waiting == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" queued for after this turn.");
}

QString ComposerController::sendHelp() const {
    if (!busy() || (m_session && m_session->canSteerLiveTurn())) return QStringLiteral("Send (Enter)");
    return QStringLiteral("Queue follow-up after this turn (Enter)");
}

QString ComposerController::sendLabel() const {
    if (!busy() || (m_session && m_session->canSteerLiveTurn())) return QStringLiteral("Send");
    return QStringLiteral("Queue follow-up");
}

QVariantList ComposerController::attachments() const {
    QVariantList list;
    if (!m_session) return list;
    for (const AgentChatAttachment& attachment : m_session->attachments()) {
        list.append(QVariantMap{{QStringLiteral("id"), attachment.id},
                                {QStringLiteral("name"), attachment.name},
                                {QStringLiteral("state"), rawValue(attachment.state)}});
    }
    return list;
}

void ComposerController::setEditorHeight(double height) {
    if (qFuzzyCompare(m_editorHeight, height)) return;
    m_editorHeight = height;
    Q_EMIT editorHeightChanged();
}

QWindow* ComposerController::hostWindow() const { return qobject_cast<QWindow*>(m_hostWindow.data()); }

void ComposerController::setHostWindow(QWindow* window) {
    if (m_hostWindow == window) return;
    m_hostWindow = window;
    Q_EMIT hostWindowChanged();
}

void ComposerController::setHint(std::optional<QString> hint, bool warning) {
    const bool textChanged = m_hint != hint;
    m_hint = std::move(hint);
    m_hintIsWarning = warning;
    if (textChanged) scheduleHintTimeout();
    Q_EMIT changed();
}

void ComposerController::scheduleHintTimeout() {
    if (m_hintTimer) m_clock.cancel(std::exchange(m_hintTimer, 0));
    if (!m_hint || m_hintIsWarning) return;
    m_hintTimer =
        m_clock.schedule(informationHintLifetime, [self = QPointer<ComposerController>(this), shown = *m_hint] {
            if (!self) return;
            self->m_hintTimer = 0;
            // A warning set since with the same text stays.
            if (self->m_hint == shown && !self->m_hintIsWarning) self->setHint(std::nullopt, false);
        });
}

void ComposerController::sessionChanged() {
    // The open menu follows the settings as the session reports them.
    refreshChipMenu();
    if (m_session && m_session->startGeneration() != m_seenStartGeneration) {
        m_seenStartGeneration = m_session->startGeneration();
        setHint(std::nullopt, false);
        return;
    }
    Q_EMIT changed();
}

void ComposerController::send() {
    if (!m_session) return;
    AgentChatSession& session = *m_session;
    const QString text = session.draft().trimmed();
    // Counts and flags only: the draft itself stays out of the log.
    qCInfo(lcComposer, "composer send tapped agent=%s chars=%ld live=%s connecting=%s",
           qPrintable(rawValue(session.agent())), long(DisplayText::graphemeCount(text)),
           flag(session.transcript().status.kind != Kind::exited), flag(session.isConnecting()));
    if (text.isEmpty() && session.attachments().isEmpty()) return;
    if (session.transcript().status.kind == Kind::exited)
        setHint(QStringLiteral("Reopening this conversation to send your message…"), false);
    const QString message = text.isEmpty() ? QStringLiteral("Here are the files.") : text;

    const auto settle = [this](Outcome outcome, const QString& draft, const QString& identity,
                               std::uint64_t generation) {
        const bool sameStart = m_session->startGeneration() == generation;
        switch (outcome) {
        case Outcome::delivered:
        case Outcome::steered:
        case Outcome::queued:
            clearSubmittedDraftIfUnchanged(draft, identity);
            setHint(std::nullopt, false);
            if (m_canvas) m_canvas->flashInjection(m_nodeID);
            return;
        case Outcome::notSent:
            if (sameStart) setHint(QStringLiteral("Message not sent — your draft is preserved."), true);
            return;
        case Outcome::failed: {
            const Kind status = m_session->transcript().status.kind;
            if (sameStart || status == Kind::exited) setHint(failureHint(status, name()), true);
            return;
        }
        }
    };
    runSend(this, m_session, message, session.draft(), session.draftIdentity(), session.startGeneration(), settle);
}

void ComposerController::clearSubmittedDraftIfUnchanged(const QString& draft, const QString& identity) {
    if (m_session->draft() != draft || m_session->draftIdentity() != identity) return;
    m_session->clearHandedOffDraft(draft, identity);
    setEditorHeight(minimumEditorHeight);
}

void ComposerController::attach() {
    if (!m_session || !m_files) return;
    closeMenu();
    QWindow* host = hostWindow();
    if (host) host->requestActivate();
    FilePickerRequest request{
        .title = QStringLiteral("Attach to ") + name(),
        .message = QStringLiteral("Attachments are sent with your next message, even while the agent is working."),
        .acceptLabel = QStringLiteral("Attach"),
        .items = FilePickerItems::filesAndFolders,
    };
    runAttach(this, m_session, m_files, std::move(request), host);
}

void ComposerController::stop() {
    if (!m_session) return;
    setHint(std::nullopt, false);
    m_session->interrupt();
}

void ComposerController::removeAttachment(const QString& attachmentID) {
    if (m_session) m_session->removeAttachment(attachmentID);
}

}  // namespace qm
