#include "Orchestrator/ScreenTools/ScreenGroundedRescue.h"
#include "Orchestrator/ScreenTools/AppTypingTools.h"

#include <algorithm>

#include <QCoreApplication>
#include <QCryptographicHash>

#include "Cognition/Questions/ScreenGroundingQuestion.h"
#include "Cognition/Questions/VisionVerdictQuestion.h"
#include "ComputerUse/Accessibility/AXControl.h"
#include "Core/AppShell/AppState.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedRescueStep.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Platform/ScreenCapture.h"

QM_LOGGING_CATEGORY(lcRescue, "screen-grounding")

namespace qm {
namespace {

namespace GroundedDelivery = ScreenGroundedDeliveryPolicy;
using Outcome = ScreenTools::ScreenGroundedRescueOutcome;
using Step = GroundedDelivery::RescueStep;

constexpr std::chrono::milliseconds kClickSettle{250};
constexpr std::chrono::milliseconds kRebindReadiness{2500};

Outcome unavailable(const char* reason) { return ScreenTools::RescueUnavailable{QString::fromLatin1(reason)}; }
Outcome unavailable(QString reason) { return ScreenTools::RescueUnavailable{std::move(reason)}; }
Outcome completed(QJsonObject result) { return ScreenTools::RescueCompleted{std::move(result)}; }

bool isCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

const char* flag(bool value) { return value ? "true" : "false"; }

QString deliveryGoal(const QString& appName, const std::optional<QString>& requestedContext) {
    if (requestedContext)
        return QStringLiteral("Type user-provided text into ") + appName + QStringLiteral("'s input described as: ") +
               *requestedContext + u'.';
    return QStringLiteral("Type user-provided text into ") + appName + QStringLiteral("'s main text input.");
}

QJsonObject askResult(const QString& appName, const Step::Ask& ask, bool retryOpensApp) {
    QString note;
    if (ask.offersOpen) {
        note = QStringLiteral(
            "Quillmere read the screen: the target app has no usable window on screen right now. Ask the user the "
            "question verbatim and wait. ");
        if (retryOpensApp)
            note += QStringLiteral(
                "If they agree, call the SAME delivery again — the app will be opened and activated "
                "automatically.");
        else
            note += QStringLiteral("If they agree, use ") + wireName(ToolFacade::app) +
                    QStringLiteral(" action=deliver with name \"") + appName +
                    QStringLiteral("\" and the same text so the app is opened and the input grounded in one step.");
    } else {
        note = QStringLiteral(
            "Quillmere read the screen but found no unambiguous input to type into. Ask the user the question "
            "verbatim; after they do their part, call the SAME delivery again.");
    }
    return {{"status", "needs_user"},
            {"verified", true},
            {"screen_reasoning", true},
            {"app", appName},
            {"question_for_user", ask.question},
            {"note", note}};
}

// The destination could not be proved: nothing is clicked or typed.
QJsonObject unverifiedContextResult(const QString& appName, const QString& requestedContext, const QString& note) {
    return {{"status", "needs_user"},
            {"verified", true},
            {"screen_reasoning", true},
            {"app", appName},
            {"context", requestedContext},
            {"context_verified", false},
            {"question_for_user", GroundedDelivery::spokenContextQuestion(appName, requestedContext)},
            {"note", note},
            {"effect_committed", false}};
}

QString reboundGrounding(bool clicked) {
    return clicked ? QStringLiteral("screen_click_then_accessibility") : QStringLiteral("screen_then_accessibility");
}

BoundTypingTarget boundTarget(const std::optional<QJsonObject>& keys) {
    if (!keys) return {};
    return GateBindingsJson::read(*keys).typingTarget;
}

// What typing without a binding says when it stopped early.
QJsonObject stoppedEarlyResult(const QJsonObject& typed, const QString& grounding, const QString& appName) {
    const QJsonValue status = typed.value(QStringLiteral("status"));
    const QJsonValue partial = typed.value(QStringLiteral("partial_changes_possible"));
    QJsonObject result{{"status", status.isString() ? status.toString() : QStringLiteral("uncertain")},
                       {"verified", false},
                       {"screen_reasoning", true},
                       {"grounding", grounding},
                       {"app", appName},
                       {"partial_changes_possible", partial.isBool() ? partial.toBool() : true},
                       {"user_message", QStringLiteral("I read the screen and started typing in ") + appName +
                                            QStringLiteral(", but stopped early — part of the text may be there. I "
                                                           "did not press Return.")}};
    for (const char* key : {"error", "note"})
        if (typed.contains(QLatin1String(key))) result.insert(QLatin1String(key), typed.value(QLatin1String(key)));
    return result;
}

// Unbound typing never presses Return; a send the user asked for is theirs to make.
QString unboundTypingSuffix(bool submit) {
    if (submit)
        return QStringLiteral(
            " The screen-grounded path never presses Return — tell the user the text is in place and that sending "
            "still needs their go-ahead (for example: 'press return').");
    return QStringLiteral(" I did not press Return.");
}

QJsonObject unprovenInputResult(const QString& appName, const QString& note) {
    return {{"status", "needs_user"},
            {"verified", true},
            {"screen_reasoning", true},
            {"app", appName},
            {"question_for_user", GroundedDelivery::spokenFocusQuestion(appName)},
            {"note", note},
            {"effect_committed", false}};
}

std::optional<QRect> preferredArea(const QRect& displayFrame) {
    if (displayFrame.isEmpty()) return std::nullopt;
    return displayFrame;
}

// The editor hit at the point is the one eligible editor of the window, and it is
// the input the model proposed.
bool uniqueEditorMatches(const std::optional<AXControl::FocusedEditableEvidence>& evidence,
                         const std::vector<QRect>& editors, const QRectF& proposal) {
    if (!evidence || !evidence->frame || editors.size() != 1) return false;
    if (!GroundedDelivery::proposedFrame(QRectF(*evidence->frame), QRectF(editors.front()))) return false;
    return evidence->isEnabled && !evidence->isSecure &&
           GroundedDelivery::proposedFrame(proposal, QRectF(*evidence->frame));
}

struct ClickEvidence {
    std::optional<AXControl::FocusedEditableEvidence> hit;
    std::vector<QRect> editors;
};

// Spelled out: GCC 12 picks optional's compare-with-a-value for two optionals here.
bool sameInteraction(const std::optional<UserInteractionSnapshot>& a, const std::optional<UserInteractionSnapshot>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

// The user's input counters and the target's windows, as they stood before a look.
struct FocusLease {
    std::optional<UserInteractionSnapshot> interaction;
    std::vector<QRect> windows;

    // Counters that cannot be read prove nothing about the user's hands, so typing on
    // the screen's word alone needs them read both times.
    bool holds(const std::optional<UserInteractionSnapshot>& nowInteraction) const {
        return interaction && nowInteraction && *interaction == *nowInteraction;
    }
};

}  // namespace

ScreenGroundedRescue::ScreenGroundedRescue(ScreenTools& tools) : m_tools(tools), m_services(tools.services()) {}

QCoro::Task<Outcome> ScreenGroundedRescue::screenGroundedDeliveryRescueInner(ScreenTools::RescueRequest request,
                                                                             EffectCancellationTokenPtr token) {
    if (isCancelled(token)) co_return unavailable("cancelled");
    // Linux applications often have no desktop id, so our own process is told by its pid.
    if (request.application.pid == QCoreApplication::applicationPid()) co_return unavailable("own_app");
    const ScreenToolServices& screen = m_services.screen;
    if (!screen.capture || !screen.screenRecordingGranted || !screen.screenRecordingGranted())
        co_return unavailable("screen_recording_permission_off");
    std::optional<QString> apiKey;
    if (m_services.cachedAPIKey) apiKey = m_services.cachedAPIKey();
    if (!apiKey || apiKey->isEmpty()) co_return unavailable("no_api_key");
    if (!m_services.cognition || !m_services.accessibility || !m_services.running || !m_services.clock)
        co_return unavailable("vision_unavailable");

    RescueRun run;
    run.apiKey = *apiKey;
    run.retryKey = rescueRetryKey(request.application.id, request.requestedContext, request.text);
    const std::optional<int> attempt = m_retryBudget.registerAttempt(run.retryKey, m_services.clock->uptime());
    if (!attempt) {
        co_return completed({{"status", "failed"},
                             {"verified", true},
                             {"failure_code", "screen_grounding_retry_braked"},
                             {"error",
                              "Screen grounding already tried twice for this exact delivery. Nothing was clicked or "
                              "typed. Focus the intended field, then make a fresh request after a moment instead of "
                              "retrying this loop."},
                             {"effect_committed", false}});
    }
    run.attempt = *attempt;

    AppState* state = screen.state;
    QString previousHint;
    if (state) previousHint = state->activityHint();
    const QString hint = QString::fromUtf8(ScreenTools::rescueActivityHint);
    if (state) state->setActivityHint(hint);
    qCInfo(lcRescue, "screen-grounded rescue started bundle=%s submit=%s",
           qPrintable(ScreenTools::loggedIdentifier(request.application)), flag(request.submit));

    auto acting = groundAndAct(request, run, token);
    Outcome outcome = co_await acting;

    if (auto* done = std::get_if<ScreenTools::RescueCompleted>(&outcome)) {
        done->result.insert(QStringLiteral("screen_attempt"), run.attempt);
        done->result.insert(QStringLiteral("vision_calls"), run.visionCalls);
    }
    // Another part may have put up its own hint meanwhile; that one stays.
    if (state && state->activityHint() == hint) state->setActivityHint(previousHint);
    qCInfo(lcRescue, "screen-grounded rescue finished attempt=%d vision_calls=%d", run.attempt, run.visionCalls);
    co_return outcome;
}

QCoro::Task<Outcome> ScreenGroundedRescue::groundAndAct(const ScreenTools::RescueRequest& request, RescueRun& run,
                                                        EffectCancellationTokenPtr token) {
    const qint64 pid = request.application.pid;
    const std::vector<QRect> windows = m_services.accessibility->visibleWindowFrames(pid);
    std::optional<QRect> preferred;
    if (!windows.empty()) preferred = windows.front();
    auto capturing = m_services.screen.capture->captureGroundingFrame(preferred, pid, ScreenTools::groundingFrameWidth);
    const auto frame = co_await capturing;
    if (!frame) co_return unavailable("capture_failed");
    run.displayFrame = frame->displayFrame;

    if (!m_services.cognition) co_return unavailable("vision_unavailable");
    auto asking = ScreenGroundingQuestion::ask(*m_services.cognition, run.apiKey, frame->jpeg, request.appName,
                                               deliveryGoal(request.appName, request.requestedContext));
    run.visionCalls = 1;
    const std::optional<ScreenDeliveryGrounding> verdict = co_await asking;
    if (!verdict) co_return unavailable("vision_unavailable");
    if (isCancelled(token)) co_return unavailable("cancelled");

    GroundedDelivery::RescueStepInputs inputs{verdict->stateRawValue,
                                              verdict->inputLeftPermille,
                                              verdict->inputTopPermille,
                                              verdict->inputRightPermille,
                                              verdict->inputBottomPermille,
                                              run.displayFrame,
                                              m_tools.isFrontmost(pid),
                                              m_services.accessibility->visibleWindowFrames(pid),
                                              request.appName};
    const Step step = GroundedDelivery::rescueStep(inputs);
    qCInfo(lcRescue, "screen grounding verdict state=%s latency=%lldms windows=%lld",
           qPrintable(verdict->stateRawValue), qint64(verdict->latencyMs), qint64(inputs.targetWindows.size()));

    if (const auto* stop = std::get_if<Step::Unavailable>(&step.value)) co_return unavailable(stop->reason);
    if (const auto* ask = std::get_if<Step::Ask>(&step.value)) {
        qCInfo(lcRescue, "screen grounding asks user open_offer=%s", flag(ask->offersOpen));
        co_return completed(askResult(request.appName, *ask, request.retryOpensApp));
    }
    if (const auto* click = std::get_if<Step::Click>(&step.value)) {
        auto clicking = clickProposedInput(request, run, click->point.toPoint(), click->proposal, token);
        co_return co_await clicking;
    }
    auto typing = rebindAndType(request, run, token);
    co_return co_await typing;
}

QCoro::Task<Outcome> ScreenGroundedRescue::clickProposedInput(const ScreenTools::RescueRequest& request, RescueRun& run,
                                                              QPoint point, QRectF proposal,
                                                              EffectCancellationTokenPtr token) {
    const qint64 pid = request.application.pid;
    if (request.requestedContext &&
        !GroundedDelivery::requestedContextIsLocallyVerified(request.requestedContext, std::nullopt)) {
        co_return completed(unverifiedContextResult(
            request.appName, *request.requestedContext,
            QStringLiteral("Quillmere did not click or type because Accessibility could not verify the named "
                           "destination. Ask the user to open and focus it, then retry once.")));
    }
    const std::vector<QRect> windows = m_services.accessibility->visibleWindowFrames(pid);
    std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    auto reading = WorkerThread::run<ClickEvidence>([accessibility, point, pid] {
        return ClickEvidence{accessibility->editableEvidence(point, pid),
                             accessibility->visibleEligibleEditorFrames(pid)};
    });
    const ClickEvidence evidence = co_await reading;
    const bool pointInWindow =
        std::ranges::any_of(windows, [&](const QRect& window) { return window.contains(point); });
    if (!uniqueEditorMatches(evidence.hit, evidence.editors, proposal) || !m_tools.isFrontmost(pid) || !pointInWindow) {
        qCInfo(lcRescue, "vision click proposal lacked local editable AX proof");
        co_return completed(
            unprovenInputResult(request.appName, QStringLiteral("Quillmere could see a possible input, but local "
                                                                "evidence did not prove one unique enabled, "
                                                                "non-secure editor matching the full proposed "
                                                                "rectangle. Ask the user to focus the intended field, "
                                                                "then retry once.")));
    }
    if (const std::optional<qint64> owner = accessibility->topmostStandardWindowOwner(point); owner && *owner != pid) {
        qCCritical(lcRescue, "grounded click point is covered by another app (pid %lld); rescue stopped", *owner);
        co_return completed(unprovenInputResult(
            request.appName, QStringLiteral("Another app's window is covering the exact input area, so Quillmere did "
                                            "not click. Ask the user to move that window or click the field, then "
                                            "retry once.")));
    }
    bool posted = false;
    const auto click = [&] { posted = accessibility->clickAt(point); };
    if (token) {
        if (!token->performIfActive(click)) co_return unavailable("cancelled");
    } else {
        click();
    }
    // The click's own focus change must settle before the front is read.
    auto settling = m_services.clock->sleep(kClickSettle);
    co_await settling;
    if (!m_tools.isFrontmost(pid)) {
        qCCritical(lcRescue, "grounded click changed the frontmost app; rescue stopped");
        co_return unavailable("click_changed_frontmost_app");
    }
    run.clicked = posted;
    auto typing = rebindAndType(request, run, token);
    co_return co_await typing;
}

QCoro::Task<Outcome> ScreenGroundedRescue::rebindAndType(const ScreenTools::RescueRequest& request, RescueRun& run,
                                                         EffectCancellationTokenPtr token) {
    std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    auto binding = WorkerThread::run<std::optional<QJsonObject>>(
        [accessibility, pid = request.application.pid, name = request.appName, context = request.requestedContext,
         token] { return accessibility->targetedTypingBinding(pid, name, context, token, kRebindReadiness); });
    const std::optional<QJsonObject> keys = co_await binding;
    const BoundTypingTarget target = boundTarget(keys);
    if (target.token && target.pid && target.window && target.role &&
        GroundedDelivery::requestedContextIsLocallyVerified(request.requestedContext, target.context)) {
        qCInfo(lcRescue, "screen grounding rebound accessibility target clicked=%s", flag(run.clicked));
        ScreenTools::VerifiedTyping typing{request.application,
                                           request.appName,
                                           *target.token,
                                           *target.pid,
                                           *target.window,
                                           *target.role,
                                           request.requestedContext,
                                           request.requestedContext,
                                           true,
                                           request.text,
                                           request.submit,
                                           false};
        auto typed = m_tools.typing().performVerifiedAppTyping(std::move(typing), token);
        QJsonObject result = co_await typed;
        result.insert(QStringLiteral("screen_reasoning"), true);
        result.insert(QStringLiteral("grounding"), reboundGrounding(run.clicked));
        if (!result.contains(QStringLiteral("error")) ||
            result.value(QStringLiteral("partial_changes_possible")).toBool())
            m_retryBudget.entries.remove(run.retryKey);
        co_return completed(std::move(result));
    }
    if (isCancelled(token)) co_return unavailable("cancelled");
    if (request.requestedContext) {
        co_return completed(unverifiedContextResult(
            request.appName, *request.requestedContext,
            QStringLiteral("No text was inserted because the named destination remained unverified after screen "
                           "grounding.")));
    }
    auto typing = typeWithoutBinding(request, run, token);
    co_return co_await typing;
}

QCoro::Task<Outcome> ScreenGroundedRescue::typeWithoutBinding(const ScreenTools::RescueRequest& request, RescueRun& run,
                                                              EffectCancellationTokenPtr token) {
    const qint64 pid = request.application.pid;
    const QString& identifier = request.application.id;
    std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    const auto readFocus = [accessibility, pid] { return accessibility->focusedEditableEvidence(pid); };
    using Evidence = std::optional<AXControl::FocusedEditableEvidence>;
    auto reading = WorkerThread::run<Evidence>(readFocus);
    Evidence focus = co_await reading;

    // A terminal pane exposes no editor: a second look, with the user's hands still.
    bool confirmed = false;
    std::optional<FocusLease> lease;
    if (!focus && GroundedDelivery::isTerminalClass(identifier)) {
        auto capturing = m_services.screen.capture->captureGroundingFrame(preferredArea(run.displayFrame), pid,
                                                                          ScreenTools::groundingFrameWidth);
        const auto frame = co_await capturing;
        if (frame && m_services.cognition) {
            lease = FocusLease{accessibility->userInteraction(), accessibility->visibleWindowFrames(pid)};
            run.visionCalls = 2;
            auto asking =
                VisionVerdictQuestion::askFocusedInput(*m_services.cognition, run.apiKey, frame->jpeg, request.appName);
            const std::optional<bool> answer = co_await asking;
            if (!sameInteraction(accessibility->userInteraction(), lease->interaction))
                co_return unavailable("focus_changed_during_screen_reasoning");
            if (accessibility->visibleWindowFrames(pid) != lease->windows)
                co_return unavailable("target_window_changed_during_screen_reasoning");
            auto rereading = WorkerThread::run<Evidence>(readFocus);
            focus = co_await rereading;
            confirmed = answer.value_or(false);
        }
    }

    bool matchesEditor = false;
    if (focus && focus->frame) {
        auto editors = WorkerThread::run<std::vector<QRect>>(
            [accessibility, pid] { return accessibility->visibleEligibleEditorFrames(pid); });
        const std::vector<QRect> frames = co_await editors;
        const QRectF focused(*focus->frame);
        matchesEditor = std::ranges::any_of(
            frames, [&](const QRect& editor) { return GroundedDelivery::proposedFrame(focused, QRectF(editor)); });
    }
    GroundedDelivery::UnboundTypingInputs inputs;
    inputs.targetIsFrontmost = m_tools.isFrontmost(pid);
    if (!identifier.isEmpty()) inputs.targetAppId = identifier;
    if (focus) inputs.focusedElementRole = focus->role;
    inputs.focusedElementHasDirectEditableEvidence = focus && focus->hasDirectEditableEvidence;
    inputs.focusedElementIsEnabled = !focus || focus->isEnabled;
    inputs.focusedElementIsSecure = focus && focus->isSecure;
    inputs.screenConfirmedFocusedInput = confirmed;
    // The lease is checked above and again just before typing.
    inputs.userInputUnchangedSinceConfirmationFrame = true;
    inputs.targetWindowGeometryUnchanged = true;
    inputs.focusedElementMatchesEligibleEditor = matchesEditor;
    const GroundedDelivery::UnboundTypingDecision decision = GroundedDelivery::unboundTypingDecision(inputs);
    const QString code = decision.code();

    if (!decision.isAllowed()) {
        qCInfo(lcRescue, "unbound typing refused reason=%s", qPrintable(code));
        if (code != u"focused_element_not_an_eligible_editor") co_return unavailable(code);
        co_return completed({{"status", "needs_user"},
                             {"verified", true},
                             {"screen_reasoning", true},
                             {"app", request.appName},
                             {"question_for_user",
                              QStringLiteral("The field that's focused in ") + request.appName +
                                  QStringLiteral(" looks like a search or filter box, not the main text area. Click "
                                                 "into the field you want me to type in, then ask again.")},
                             {"note",
                              "Unbound dictation was refused because the focused element did not match any "
                              "identity-screened eligible editor. Nothing was typed."},
                             {"effect_committed", false}});
    }
    if (isCancelled(token)) co_return unavailable("cancelled");
    if (code == u"terminal_screen_confirmed_stable_focus" &&
        (!lease || !lease->holds(accessibility->userInteraction()) ||
         accessibility->visibleWindowFrames(pid) != lease->windows))
        co_return unavailable("screen_focus_lease_revoked");
    qCInfo(lcRescue, "unbound typing allowed evidence=%s chars=%lld", qPrintable(code), qint64(request.text.size()));
    m_tools.flashOverlay(pid, request.text);
    auto posting = WorkerThread::run<QJsonObject>(
        [accessibility, text = request.text, pid, token] { return accessibility->typeUnbound(text, pid, token); });
    const QJsonObject typed = co_await posting;

    const QString grounding = QStringLiteral("screen_typed_unbound_") + code;
    if (!typed.value(QStringLiteral("text_complete")).toBool()) {
        m_retryBudget.entries.remove(run.retryKey);
        co_return completed(stoppedEarlyResult(typed, grounding, request.appName));
    }
    auto confirming = confirmTypedText(request, run, grounding);
    co_return completed(co_await confirming);
}

QCoro::Task<QJsonObject> ScreenGroundedRescue::confirmTypedText(const ScreenTools::RescueRequest& request,
                                                                RescueRun& run, const QString& grounding) {
    auto capturing = m_services.screen.capture->captureGroundingFrame(
        preferredArea(run.displayFrame), request.application.pid, ScreenTools::groundingFrameWidth);
    const auto frame = co_await capturing;
    std::optional<bool> landed;
    if (frame && m_services.cognition) {
        run.visionCalls += 1;
        auto asking = VisionVerdictQuestion::ask(*m_services.cognition, run.apiKey, frame->jpeg,
                                                 ScreenQuestions::payloadVisibleQuestion(request.appName, request.text),
                                                 QStringLiteral("payload-visible"));
        landed = co_await asking;
    }
    const char* confirmed = "unknown";
    if (landed) confirmed = *landed ? "true" : "false";
    qCInfo(lcRescue, "unbound typing finished payload_confirmed=%s", confirmed);
    m_retryBudget.entries.remove(run.retryKey);
    const QString suffix = unboundTypingSuffix(request.submit);
    if (landed.value_or(false)) {
        co_return QJsonObject{
            {"status", "succeeded"},
            {"verified", false},
            {"verification", "screen_confirmed"},
            {"screen_reasoning", true},
            {"grounding", grounding},
            {"app", request.appName},
            {"user_message", QStringLiteral("I read the screen to find the right input and typed "
                                            "the text into ") +
                                 request.appName + QStringLiteral("; a second look at the screen shows it landed.") +
                                 suffix}};
    }
    co_return QJsonObject{
        {"status", "uncertain"},
        {"verified", false},
        {"screen_reasoning", true},
        {"grounding", grounding},
        {"app", request.appName},
        {"partial_changes_possible", true},
        {"user_message", QStringLiteral("I read the screen and typed the text into ") + request.appName +
                             QStringLiteral(", but couldn't visually confirm it landed.") + suffix}};
}

QString ScreenGroundedRescue::rescueRetryKey(const QString& applicationIdentifier,
                                             const std::optional<QString>& requestedContext, const QString& text) {
    UnicodeText::FoldOptions fold;
    fold.locale = UnicodeText::FoldLocale::posix;
    const QString destination = UnicodeText::folded(requestedContext.value_or(QString()), fold).simplified();
    // Each part is length-prefixed so that no two splits of the same characters meet.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString* part : {&applicationIdentifier, &destination, &text}) {
        const QByteArray bytes = part->toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    return QString::fromLatin1(hash.result().toHex());
}

void ScreenGroundedRescue::forgetRescueAttempts(const QString& applicationIdentifier,
                                                const std::optional<QString>& requestedContext, const QString& text) {
    m_retryBudget.entries.remove(rescueRetryKey(applicationIdentifier, requestedContext, text));
}

}  // namespace qm
