// The phone's requests: one function per op, picked by the switch in `dispatch`.

#include <QPointer>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Foundation/Text/StrictBase64.h"
#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/History/RemoteHistoryMirror.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Operations/RemoteApprovals.h"
#include "Remote/Operations/RemoteDelivery.h"
#include "Remote/Operations/RemoteSessionCreator.h"
#include "Remote/Operations/RemoteVoiceLink.h"
#include "Remote/Transcripts/RemoteTranscriptBuilder.h"
#include "Remote/Uploads/RemoteTranscriber.h"
#include "Remote/Uploads/RemoteUploadStore.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

namespace {

const QString kSetupUnfinished =
    QStringLiteral("Quillmere on your computer isn't ready yet. Open it on the computer and finish setup.");
const QString kSessionGone = QStringLiteral("That session is no longer open on your computer.");
const QString kWorkspaceNotForward = QStringLiteral("Couldn't open that session's workspace on your computer.");
const QString kNoNewChat = QStringLiteral("This session can't start a new chat right now.");
const QString kWorkspaceGone = QStringLiteral("That workspace isn't on your computer anymore.");
const QString kSwitchFailed = QStringLiteral("Your computer couldn't switch workspace right now. Try again.");
const QString kUploadUnfinished = QStringLiteral("A file didn't finish uploading. Send it again.");
const QString kVoiceMessageFailed = QStringLiteral("Couldn't understand the voice message: ");
const QString kNothingToSend = QStringLiteral("There's nothing to send.");
const QString kAskEmpty = QStringLiteral("Type something for Quillmere.");
const QString kTextTooLong =
    QStringLiteral("That message is too long to send from the phone: at most 100,000 characters. Nothing was sent.");
static_assert(RemoteControlBridge::largestPhoneText == 100'000, "the refusal names the limit");
const QString kAskRefused = QStringLiteral("Quillmere couldn't take that right now. Check it on your computer.");
const QString kQueuedGone = QStringLiteral("That message isn't waiting anymore.");
const QString kCannotSteer = QStringLiteral(" can't take it right now. It will go when this turn ends.");
const QString kPlainTerminal = QStringLiteral("A plain terminal can only be shown as a terminal.");
const QString kKeysInTerminal = QStringLiteral("Keys work in terminal view.");
const QString kNoSuchKey = QStringLiteral("That key isn't available.");
const QString kNotRunning = QStringLiteral(" isn't running.");
// The bridge went away while the request waited.
const QString kBridgeGone = QStringLiteral("Remote control was switched off on your computer.");

// The four reading ops answer in every phase; the rest wait for setup.
bool readsOnly(RemoteOp op) {
    return op == RemoteOp::ping || op == RemoteOp::snapshot || op == RemoteOp::transcript || op == RemoteOp::watch;
}

QString trimmed(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

}  // namespace

QCoro::Task<RemoteResponse> RemoteControlBridge::handle(RemoteRequest request,
                                                        std::shared_ptr<RemoteConnection> connection) {
    if (!readsOnly(request.op) && m_services.state.phase() != AppPhase::ready)
        co_return RemoteResponse::failure(request.id, kSetupUnfinished);
    auto task = dispatch(std::move(request), std::move(connection));
    co_return co_await std::move(task);
}

QCoro::Task<RemoteResponse> RemoteControlBridge::dispatch(RemoteRequest request, Connection connection) {
    const qint64 id = request.id;
    switch (request.op) {
    case RemoteOp::ping: co_return RemoteResponse(id, true);
    case RemoteOp::snapshot: co_return snapshotOp(id);
    case RemoteOp::transcript:
    case RemoteOp::watch: co_return transcriptOp(request, *connection);
    case RemoteOp::send: {
        auto task = sendOp(std::move(request));
        co_return co_await std::move(task);
    }
    case RemoteOp::stop: co_return stopOp(request);
    case RemoteOp::newChat:
    case RemoteOp::close:
    case RemoteOp::focus: {
        auto task = cardOp(std::move(request));
        co_return co_await std::move(task);
    }
    case RemoteOp::create: {
        // Refused before a card opens for it: its first prompt is typed as any send is.
        if (trimmed(request.args.text).size() > largestPhoneText) co_return RemoteResponse::failure(id, kTextTooLong);
        auto task = m_creator->create(request.args, id);
        co_return co_await std::move(task);
    }
    case RemoteOp::respond: co_return m_approvals->respond(request.args, id);
    case RemoteOp::switchWorkspace: {
        auto task = switchWorkspaceOp(std::move(request));
        co_return co_await std::move(task);
    }
    case RemoteOp::upload: co_return uploadOp(request);
    case RemoteOp::voiceStart: co_return m_voice->startRemoteVoice(connection, id);
    case RemoteOp::voiceAudio: co_return voiceAudioOp(request, *connection);
    case RemoteOp::voiceStop: m_voice->stopVoice(*connection); co_return RemoteResponse(id, true);
    case RemoteOp::ask: {
        auto task = askOp(std::move(request), std::move(connection));
        co_return co_await std::move(task);
    }
    case RemoteOp::steerQueued:
    case RemoteOp::cancelQueued: co_return queuedOp(request);
    case RemoteOp::setPresentation: {
        auto task = setPresentationOp(std::move(request), std::move(connection));
        co_return co_await std::move(task);
    }
    case RemoteOp::key: co_return keyOp(request);
    }
    co_return RemoteResponse::failure(id, kSessionGone);
}

RemoteResponse RemoteControlBridge::snapshotOp(qint64 id) {
    RemoteResponse response(id, true);
    response.snapshot = makeSnapshot();
    m_lastSnapshot = response.snapshot;
    return response;
}

RemoteResponse RemoteControlBridge::transcriptOp(const RemoteRequest& request, RemoteConnection& connection) {
    const RemoteArgs& args = request.args;
    const bool watching = request.op == RemoteOp::watch;
    if (watching) {
        connection.setWatchedSessionId(args.sessionId);
        connection.setAcceptsAppend(args.features && args.features->contains(QStringLiteral("append")));
        connection.setView(args.view);
        // Before setup a watch only follows: starting a chat would step past onboarding.
        const QUuid watched(args.sessionId.value_or(QString()));
        if (!watched.isNull() && m_services.state.phase() == AppPhase::ready) ensureChatStarted(watched);
    }
    if (!args.sessionId) return RemoteResponse(request.id, true);
    const QUuid id(*args.sessionId);
    if (id.isNull()) return RemoteResponse::failure(request.id, kSessionGone);
    const std::optional<RemotePresentation> view = watching ? args.view : (args.view ? args.view : connection.view());
    std::optional<RemoteTranscript> transcript = m_transcripts->makeTranscript(id, view);
    if (!transcript) return RemoteResponse::failure(request.id, kSessionGone);
    if (watching) m_lastTranscripts.insert(connection.id, *transcript);
    RemoteResponse response(request.id, true);
    response.transcript = std::move(transcript);
    return response;
}

QCoro::Task<RemoteResponse> RemoteControlBridge::sendOp(RemoteRequest request) {
    const RemoteArgs& args = request.args;
    const TerminalSession* card = session(args.sessionId);
    if (!card) co_return RemoteResponse::failure(request.id, kSessionGone);
    const QUuid cardID = card->id;
    QString text = trimmed(args.text);
    if (text.size() > largestPhoneText) co_return RemoteResponse::failure(request.id, kTextTooLong);

    QList<RemoteUploadStore::File> files;
    const QStringList attachmentIds = args.attachmentIds.value_or(QStringList());
    for (const QString& attachment : attachmentIds)
        if (std::optional<RemoteUploadStore::File> file = m_uploads->finished(attachment)) files.append(*file);
    if (files.size() < attachmentIds.size()) co_return RemoteResponse::failure(request.id, kUploadUnfinished);

    std::optional<QString> transcription;
    const auto audio = std::ranges::find_if(
        files, [](const RemoteUploadStore::File& file) { return file.mimeType.startsWith(QStringLiteral("audio/")); });
    if (args.voiceMessage.value_or(false) && audio != files.end()) {
        const RemoteUploadStore::File recording = *audio;
        QPointer<RemoteControlBridge> self(this);
        auto task = RemoteTranscriber::transcribe(recording.path, recording.mimeType, m_services.geminiApiKey(),
                                                  m_services.geminiEndpoint, m_services.clock);
        const auto heard = co_await std::move(task);
        if (!self) co_return RemoteResponse::failure(request.id, kBridgeGone);
        if (!heard) co_return RemoteResponse::failure(request.id, kVoiceMessageFailed + describe(heard.error()));
        transcription = heard->trimmed();
        files.removeIf([&](const RemoteUploadStore::File& file) { return file.path == recording.path; });
        QStringList parts;
        for (const QString& part : {*transcription, text})
            if (!part.isEmpty()) parts.append(part);
        text = parts.join(u'\n');
    }
    if (text.isEmpty() && files.isEmpty()) co_return RemoteResponse::failure(request.id, kNothingToSend);

    QStringList paths;
    for (const RemoteUploadStore::File& file : files) paths.append(file.path);
    QPointer<RemoteControlBridge> self(this);
    auto task = m_delivery->send(text, paths, args.submit.value_or(true) ? RemoteSubmit::yes : RemoteSubmit::no, cardID,
                                 request.id);
    RemoteResponse response = co_await std::move(task);
    if (!self) co_return response;
    response.text = transcription;
    co_return response;
}

RemoteResponse RemoteControlBridge::stopOp(const RemoteRequest& request) {
    TerminalSession* card = session(request.args.sessionId);
    if (!card) return RemoteResponse::failure(request.id, kSessionGone);
    if (AgentChatSession* chat = m_services.chats.session(card->id)) {
        chat->interrupt();
    } else {
        // Ctrl-C stops what a shell runs; an agent's own program stops its turn on Escape.
        const QByteArrayView stopKey = card->agent == AgentKind::shell ? QByteArrayView("\x03") : "\x1b";
        if (!card->sendInput(stopKey)) return RemoteResponse::failure(request.id, card->title() + kNotRunning);
    }
    return okWithSnapshot(request.id);
}

QCoro::Task<RemoteResponse> RemoteControlBridge::cardOp(RemoteRequest request) {
    const TerminalSession* card = session(request.args.sessionId);
    if (!card) co_return RemoteResponse::failure(request.id, kSessionGone);
    const QUuid cardID = card->id;
    QPointer<RemoteControlBridge> self(this);
    auto task = bringWorkspaceForward(cardID);
    const bool forward = co_await std::move(task);
    if (!self) co_return RemoteResponse::failure(request.id, kBridgeGone);
    if (!forward) co_return RemoteResponse::failure(request.id, kWorkspaceNotForward);
    if (request.op == RemoteOp::newChat) {
        if (!m_services.canvas.agents().startNewConversation(cardID))
            co_return RemoteResponse::failure(request.id, kNoNewChat);
    } else if (request.op == RemoteOp::close) {
        m_services.canvas.remove(cardID);
    } else {
        m_services.canvas.camera().focus(cardID);
    }
    co_return okWithSnapshot(request.id);
}

QCoro::Task<RemoteResponse> RemoteControlBridge::switchWorkspaceOp(RemoteRequest request) {
    const QUuid workspace(request.args.workspaceId.value_or(QString()));
    if (workspace.isNull() || !m_services.workspaces.workspace(workspace))
        co_return RemoteResponse::failure(request.id, kWorkspaceGone);
    QPointer<RemoteControlBridge> self(this);
    auto task = switchWorkspace(workspace);
    const bool switched = co_await std::move(task);
    if (!self) co_return RemoteResponse::failure(request.id, kBridgeGone);
    if (!switched) co_return RemoteResponse::failure(request.id, kSwitchFailed);
    co_return okWithSnapshot(request.id);
}

RemoteResponse RemoteControlBridge::uploadOp(const RemoteRequest& request) {
    const RemoteArgs& args = request.args;
    const auto received =
        m_uploads->receive(args.uploadId.value_or(QString()), args.fileName, args.mimeType,
                           args.chunkIndex.value_or(-1), args.chunkCount.value_or(0), args.data.value_or(QString()));
    if (!received) return RemoteResponse::failure(request.id, describe(received.error()));
    RemoteResponse response(request.id, true);
    response.attachmentId = *received;
    return response;
}

RemoteResponse RemoteControlBridge::voiceAudioOp(const RemoteRequest& request, const RemoteConnection& connection) {
    if (request.args.data) {
        if (const std::optional<QByteArray> pcm = strictBase64Decoded(request.args.data->toLatin1()))
            m_voice->receiveAudio(connection, *pcm);
    }
    return RemoteResponse(request.id, true);
}

QCoro::Task<RemoteResponse> RemoteControlBridge::askOp(RemoteRequest request, Connection connection) {
    const QString text = trimmed(request.args.text);
    if (text.isEmpty()) co_return RemoteResponse::failure(request.id, kAskEmpty);
    if (text.size() > largestPhoneText) co_return RemoteResponse::failure(request.id, kTextTooLong);
    m_voice->setAskConnection(connection);
    m_voice->startVoiceForwarding();
    auto task = m_services.voice.submitAssistantCommand(text);
    const bool taken = co_await std::move(task);
    co_return taken ? RemoteResponse(request.id, true) : RemoteResponse::failure(request.id, kAskRefused);
}

RemoteResponse RemoteControlBridge::queuedOp(const RemoteRequest& request) {
    const TerminalSession* card = session(request.args.sessionId);
    AgentChatSession* chat = card ? m_services.chats.session(card->id) : nullptr;
    const std::optional<QString>& queueId = request.args.queueId;
    if (!chat || !queueId) return RemoteResponse::failure(request.id, kQueuedGone);
    const QList<AgentChatQueuedFollowUp> waiting = chat->continuity().queue.items();
    if (std::ranges::none_of(waiting, [&](const AgentChatQueuedFollowUp& item) { return item.id == *queueId; }))
        return RemoteResponse::failure(request.id, kQueuedGone);
    if (request.op == RemoteOp::cancelQueued) {
        chat->cancelQueuedFollowUp(*queueId);
    } else {
        if (!chat->canSteerQueuedFollowUp()) return RemoteResponse::failure(request.id, card->title() + kCannotSteer);
        chat->steerQueuedFollowUp(*queueId);
    }
    return okWithSnapshot(request.id);
}

QCoro::Task<RemoteResponse> RemoteControlBridge::setPresentationOp(RemoteRequest request, Connection connection) {
    const TerminalSession* card = session(request.args.sessionId);
    const std::optional<RemotePresentation> asked = request.args.presentation;
    if (!card || !asked) co_return RemoteResponse::failure(request.id, kSessionGone);
    if (card->agent == AgentKind::shell) co_return RemoteResponse::failure(request.id, kPlainTerminal);
    const QUuid cardID = card->id;
    QPointer<RemoteControlBridge> self(this);
    auto task = bringWorkspaceForward(cardID);
    const bool forward = co_await std::move(task);
    if (!self) co_return RemoteResponse::failure(request.id, kBridgeGone);
    if (!forward) co_return RemoteResponse::failure(request.id, kWorkspaceNotForward);

    const bool chat = *asked == RemotePresentation::chat;
    const TerminalPresentationMode mode = chat ? TerminalPresentationMode::tui : TerminalPresentationMode::terminal;
    CanvasPresentationSwitcher& presentations = m_services.canvas.presentations();
    const std::optional<CanvasNode> node = m_services.canvas.node(cardID);
    if (!node || node->presentation != mode) {
        if (const std::optional<QString> reason = presentations.presentationBlockReason(cardID, mode, false))
            co_return RemoteResponse::failure(request.id, *reason);
    }
    const std::optional<QString> deferral = presentations.presentationDeferral(cardID, mode);
    presentations.setPresentation(cardID, mode, std::nullopt, false);
    if (chat) ensureChatStarted(cardID);
    // The phone's next push carries the card whole, in its new form.
    m_transcripts->screens().forgetScreen(cardID);
    m_lastTranscripts.remove(connection->id);

    RemoteResponse response = okWithSnapshot(request.id);
    const std::optional<CanvasNode> now = m_services.canvas.node(cardID);
    if (now && now->presentation == mode) co_return response;
    response.outcome = QStringLiteral("deferred");
    if (deferral)
        response.text = QStringLiteral("Switches to ") + (chat ? QStringLiteral("chat") : QStringLiteral("terminal")) +
                        QStringLiteral(" view when ") + *deferral + u'.';
    co_return response;
}

RemoteResponse RemoteControlBridge::keyOp(const RemoteRequest& request) {
    TerminalSession* card = session(request.args.sessionId);
    if (!card) return RemoteResponse::failure(request.id, kSessionGone);
    const std::optional<CanvasNode> node = m_services.canvas.node(card->id);
    if (node && node->presentation == TerminalPresentationMode::tui)
        return RemoteResponse::failure(request.id, kKeysInTerminal);
    const std::optional<QByteArray> bytes =
        request.args.text ? RemoteScreenRenderer::keySequence(*request.args.text) : std::nullopt;
    if (!bytes) return RemoteResponse::failure(request.id, kNoSuchKey);
    // A write that does not reach the child is not reported as done.
    if (!card->isRunning() || !card->sendInput(*bytes))
        return RemoteResponse::failure(request.id, card->title() + kNotRunning);
    return okWithSnapshot(request.id);
}

}  // namespace qm
