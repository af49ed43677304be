#include "Orchestrator/ScreenTools/ScreenCaptureTools.h"

#include <array>
#include <memory>
#include <utility>

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Binding/ScreenTargetBinder.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Platform/ScreenCapture.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

// There is no permission switch to open on Linux: only the session decides whether the
// screen can be read, so the texts name that step and say nothing was opened.
const QString kAttachmentTerminalChanged =
    QStringLiteral("The exact terminal selected for this attachment changed or closed.");

QString captureScopeName(UserCaptureScope scope) {
    return scope == UserCaptureScope::screen ? QStringLiteral("screen") : QStringLiteral("canvas");
}

QString captureCardTitle(UserCaptureScope scope) {
    return scope == UserCaptureScope::screen ? QStringLiteral("Screen capture") : QStringLiteral("Canvas capture");
}

QString capturedCardNode(const QUuid& id) { return StoredJson::uuidText(id).left(8); }

// A capture that never reached the canvas is not kept; a failed removal changes nothing
// the user could act on.
void discardCapture(const QString& path) { QFile::remove(path); }

// Runs the commit unless the call was cancelled first; false when it did not run.
template <typename Commit>
bool commitCapture(const EffectCancellationTokenPtr& token, Commit&& commit) {
    if (!token) {
        commit();
        return true;
    }
    return token->performIfActive(std::forward<Commit>(commit));
}

bool captureCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

// The frame token may authorise a shell command, so it comes from the system's CSPRNG
// rather than the generator behind ordinary identifiers.
QString mintScreenFrameToken() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words)));
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return StoredJson::uuidText(QUuid::fromRfc4122(bytes));
}

// A refusal or failure of a capture whose scope was understood.
QJsonObject scopedFailure(const QString& scope, bool verified, const QString& error) {
    return {{"status", "failed"}, {"verified", verified}, {"capture_scope", scope}, {"error", error}};
}

}  // namespace

ScreenCaptureTools::ScreenCaptureTools(ScreenTools& tools) : m_tools(tools), m_services(tools.services()) {}

bool ScreenCaptureTools::screenCaptureAllowed() const {
    if (m_services.screen.screenRecordingGranted && m_services.screen.screenRecordingGranted()) return true;
    if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::screenRecording);
    return false;
}

QCoro::Task<std::expected<QString, ScreenCaptureError>> ScreenCaptureTools::captureURL(UserCaptureScope scope) {
    ScreenCapture& capture = *m_services.screen.capture;
    if (scope == UserCaptureScope::screen) co_return co_await capture.captureMainDisplay();
    QWindow* window = m_services.screen.ownWindow ? m_services.screen.ownWindow() : nullptr;
    if (!window) co_return std::unexpected(ScreenCaptureError::noWindow);
    co_return co_await capture.captureOwnWindow(window);
}

TerminalSession* ScreenCaptureTools::boundLiveTerminal(const QJsonObject& args) const {
    const std::optional<QUuid> id = StoredJson::uuid(args.value(GateKeys::kTerminalID));
    if (!id) return nullptr;
    TerminalSession* session = m_services.terminals->session(*id);
    if (!session || !m_services.canvas->isTerminalDestinationLive(*session) ||
        !IntentAuthority::terminalSessionMatchesBinding(*session, args))
        return nullptr;
    return session;
}

QCoro::Task<QJsonObject> ScreenCaptureTools::captureScreenshot(QJsonObject args, EffectCancellationTokenPtr token) {
    const std::optional<UserCaptureScope> scope = UserCaptureScopes::parse(args.value(QLatin1String("capture_scope")));
    if (!scope) {
        co_return QJsonObject{
            {"status", "failed"},
            {"verified", true},
            {"error", "Capture scope was missing or invalid, so Quillmere did not capture anything."}};
    }
    const QString scopeText = captureScopeName(*scope);
    if (*scope == UserCaptureScope::screen && !screenCaptureAllowed()) {
        co_return scopedFailure(scopeText, true,
                                ScreenTools::screenCaptureUnavailable() +
                                    QStringLiteral(" Nothing was opened or captured; ask me again from such a "
                                                   "session."));
    }

    const std::expected<QString, ScreenCaptureError> captured = co_await captureURL(*scope);
    if (!captured) {
        co_return scopedFailure(scopeText, true, QStringLiteral("Screenshot failed: ") + describe(captured.error()));
    }

    std::optional<QUuid> card;
    const bool committed =
        commitCapture(token, [&] { card = m_services.canvas->addCapturedImage(*captured, captureCardTitle(*scope)); });
    if (!committed) {
        discardCapture(*captured);
        co_return QJsonObject{{"status", "cancelled"},
                              {"verified", false},
                              {"capture_scope", scopeText},
                              {"note", "The captured screenshot was deleted before it reached the canvas."}};
    }
    if (!card) {
        discardCapture(*captured);
        co_return QJsonObject{{"error", "The screenshot was captured but could not be placed on the canvas."}};
    }
    co_return QJsonObject{
        {"status", "succeeded"},
        {"verified", true},
        {"capture_scope", scopeText},
        {"canvas_node", capturedCardNode(*card)},
        {"attached", false},
        {"note", *scope == UserCaptureScope::screen
                     ? QStringLiteral("A capture of the visible active display is on the canvas; it was not attached "
                                      "to a terminal.")
                     : QStringLiteral("A capture of only the current Quillmere window is on the canvas; no "
                                      "surrounding app or desktop was included, and it was not attached to a "
                                      "terminal.")}};
}

QCoro::Task<QJsonObject> ScreenCaptureTools::captureAndAttachScreenshot(QJsonObject args,
                                                                        EffectCancellationTokenPtr token) {
    const std::optional<UserCaptureScope> scope = UserCaptureScopes::parse(args.value(QLatin1String("capture_scope")));
    if (!scope) {
        co_return QJsonObject{
            {"status", "failed"},
            {"verified", true},
            {"error", "Capture scope was missing or invalid, so Quillmere did not capture or attach anything."}};
    }
    // Only the terminal the gate bound, still as it was bound, may receive the file.
    if (!boundLiveTerminal(args))
        co_return QJsonObject{{"status", "failed"}, {"verified", false}, {"error", kAttachmentTerminalChanged}};
    const QString scopeText = captureScopeName(*scope);
    if (*scope == UserCaptureScope::screen && !screenCaptureAllowed()) {
        co_return scopedFailure(scopeText, true,
                                ScreenTools::screenCaptureUnavailable() +
                                    QStringLiteral(" Nothing was opened, captured or attached; ask again from "
                                                   "such a session."));
    }

    const std::expected<QString, ScreenCaptureError> captured = co_await captureURL(*scope);
    if (!captured) {
        co_return scopedFailure(scopeText, false, QStringLiteral("Screenshot failed: ") + describe(captured.error()));
    }

    struct Attachment {
        std::optional<QUuid> card;
        std::optional<QString> terminalTitle;
        bool handled = false;
        std::optional<TerminalFileAttachmentReceipt> receipt;
    } attachment;
    QUuid sessionID;
    const bool committed = commitCapture(token, [&] {
        // The capture suspended the call: the terminal may have changed or gone meanwhile.
        TerminalSession* session = boundLiveTerminal(args);
        if (!session) {
            attachment.receipt =
                TerminalFileAttachmentReceipt::failed(QStringLiteral("The exact terminal changed before attachment."));
            return;
        }
        sessionID = session->id;
        attachment.terminalTitle = session->title();
        attachment.card = m_services.canvas->addCapturedImage(*captured, captureCardTitle(*scope));
        if (!attachment.card) {
            attachment.receipt = TerminalFileAttachmentReceipt::failed(
                QStringLiteral("The screenshot could not be placed on the canvas."));
            return;
        }
        // A queued delivery reports again later, after this call has answered: the
        // receipt lives as long as the handler that may still be called.
        auto kept = std::make_shared<std::optional<TerminalFileAttachmentReceipt>>();
        attachment.handled = m_services.canvas->handleTerminalFileDrop(
            {QUrl::fromLocalFile(*captured)}, session->id, m_services.errors,
            [kept](const TerminalFileAttachmentReceipt& receipt) { *kept = receipt; });
        attachment.receipt = *kept;
    });
    if (!committed) {
        discardCapture(*captured);
        co_return QJsonObject{{"status", "cancelled"},
                              {"verified", false},
                              {"capture_scope", scopeText},
                              {"note", "The screenshot was deleted before it reached the canvas or terminal."}};
    }
    if (!attachment.card) {
        discardCapture(*captured);
        const bool said = attachment.receipt && attachment.receipt->kind == TerminalFileAttachmentReceipt::Kind::failed;
        co_return scopedFailure(
            scopeText, false,
            said ? attachment.receipt->reason : QStringLiteral("The screenshot could not be committed to the canvas."));
    }
    const QString node = capturedCardNode(*attachment.card);
    if (!attachment.handled || !attachment.receipt) {
        co_return QJsonObject{{"status", "uncertain"},
                              {"verified", false},
                              {"capture_scope", scopeText},
                              {"canvas_node", node},
                              {"note",
                               "The screenshot is on the canvas, but no terminal attachment receipt was "
                               "produced."}};
    }
    using Kind = TerminalFileAttachmentReceipt::Kind;
    const TerminalFileAttachmentReceipt& receipt = *attachment.receipt;
    if (receipt.kind == Kind::queued || receipt.kind == Kind::attached) {
        const bool queued = receipt.kind == Kind::queued;
        QString terminal = attachment.terminalTitle.value_or(QString());
        if (!attachment.terminalTitle) {
            if (TerminalSession* session = m_services.terminals->session(sessionID)) terminal = session->title();
        }
        co_return QJsonObject{
            {"status", "succeeded"},
            {"verified", true},
            {"capture_scope", scopeText},
            {"canvas_node", node},
            {"terminal", terminal},
            {"attachment_state", queued ? "queued" : "attached"},
            {"note", queued ? QStringLiteral("The exact captured file was accepted into this terminal's readiness "
                                             "queue.")
                            : QStringLiteral("The exact captured file path was written into the terminal's verified "
                                             "prompt.")}};
    }
    co_return QJsonObject{
        {"status", "failed"},
        {"verified", false},
        {"capture_scope", scopeText},
        {"canvas_node", node},
        {"error",
         receipt.kind == Kind::duplicate ? QStringLiteral("No new terminal attachment was accepted.") : receipt.reason},
        {"note", "The screenshot remains available on the canvas."}};
}

QCoro::Task<QJsonObject> ScreenCaptureTools::lookAtScreen(ToolExecutionContext context,
                                                          EffectCancellationTokenPtr token) {
    if (captureCancelled(token)) co_return QJsonObject{{"status", "cancelled"}, {"verified", false}};
    if (!screenCaptureAllowed()) {
        co_return QJsonObject{{"error", ScreenTools::screenCaptureUnavailable() +
                                            QStringLiteral(" Nothing was opened or captured; the user must run "
                                                           "Quillmere in such a session first.")}};
    }
    const auto frame = co_await m_services.screen.capture->captureGroundingFrame(std::nullopt, std::nullopt,
                                                                                 ScreenTools::groundingFrameWidth);
    if (!frame)
        co_return QJsonObject{{"error", QStringLiteral("Couldn't look at the screen: ") + describe(frame.error())}};

    const bool queued = m_services.screen.sendVisionFrame && m_services.screen.sendVisionFrame(frame->jpeg, token);
    if (!queued) {
        if (captureCancelled(token)) {
            co_return QJsonObject{{"status", "cancelled"},
                                  {"verified", false},
                                  {"note", "The captured frame was discarded before it left this computer."}};
        }
        co_return QJsonObject{{"error", "The live voice connection is not ready to receive a screen frame."}};
    }

    const QString queuedNote = QStringLiteral(
        "The screen frame was queued ahead of this tool response. Use only an image frame that actually arrives in "
        "the conversation.");
    // Only a final plan of a known turn may later cite the frame for a command; the token
    // is handed to the model alone and never logged.
    if (m_services.binder && context.hasFinalGeminiSemanticEnvelope() && context.conversationID &&
        context.sessionGeneration && context.userIntentEpoch) {
        const QString frameToken = mintScreenFrameToken();
        m_services.binder->setScreenCommandObservation(ScreenTargetBinder::CommandObservation{
            frameToken, *context.conversationID, *context.sessionGeneration, *context.userIntentEpoch});
        co_return QJsonObject{
            {"status", "succeeded"},
            {"verified", true},
            {"effect_committed", true},
            {"screen_frame_token", frameToken},
            {"note", queuedNote + QStringLiteral(" If the user's current request explicitly authorizes a shell command "
                                                 "derived from that image, copy this opaque token exactly with "
                                                 "source=screen_grounded; never say the token aloud.")}};
    }
    co_return QJsonObject{
        {"status", "succeeded"}, {"verified", true}, {"effect_committed", true}, {"note", queuedNote}};
}

}  // namespace qm
