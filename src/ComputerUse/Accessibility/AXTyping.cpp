#include "ComputerUse/Accessibility/AXTyping.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QUuid>

#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComposerEmptinessPolicy.h"
#include "DispatchAuthority/ComputerControl/ComposerSubmissionPlan.h"
#include "DispatchAuthority/ComputerControl/ExternalTextDuplicatePolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Text/UnicodeText.h"
#include "Platform/DesktopEvents.h"
#include "Platform/RunningApplications.h"

namespace qm {
namespace {

constexpr int kParentSteps = 18;
constexpr std::chrono::milliseconds kTargetedBindingCap{3000};
constexpr std::chrono::milliseconds kBindingRetryPause{75};
constexpr int kContextRetries = 2;
// How long a typing stays recent enough that the same one is not typed again.
constexpr std::chrono::seconds kRecentTypingWindow{30};
// How long typed text or a Return may take to show in the editor.
constexpr std::chrono::milliseconds kReadBackWait{1000};
constexpr std::chrono::milliseconds kReadBackStep{50};
constexpr quint32 kReturnKey = 36;

bool focusEditableRole(const QString& role) {
    return ScreenGroundedDeliveryPolicy::unboundEditableFocusedRoles().contains(role);
}

bool editorElement(const AccessibilityElement& element) {
    if (focusEditableRole(element.role)) return true;
    return element.editable && ScreenGroundedDeliveryPolicy::unboundEditableContainerRoles().contains(element.role);
}

// A search or filter box is an editor the user did not mean for dictation.
bool searchOrFilterField(const AccessibilityElement& element) {
    if (element.role == u"AXSearchField") return true;
    const QStringList words = UnicodeText::words(element.title) + UnicodeText::words(element.identifier);
    return words.contains(QStringLiteral("search")) || words.contains(QStringLiteral("filter"));
}

QJsonObject typingResult(std::initializer_list<std::pair<QString, QJsonValue>> fields) {
    QJsonObject result{{QStringLiteral("text_complete"), false}, {QStringLiteral("return_posted"), false}};
    for (const auto& [key, value] : fields) result.insert(key, value);
    return result;
}

QJsonObject typingError(const QString& message) { return typingResult({{QStringLiteral("error"), message}}); }

QString changedBeforeTyping() {
    return QStringLiteral("The bound app, window, or text field changed before typing, so Quillmere stopped.");
}

}  // namespace

AXTyping::AXTyping(AXDesktopAccess desktop) : m_desktop(std::move(desktop)) {}

// --- Binding -------------------------------------------------------------------------

std::optional<QJsonObject> AXTyping::typingBinding() {
    const std::optional<Frontmost> front = frontmostApplication();
    if (!front || !m_desktop.desktop().accessibility) return std::nullopt;
    const auto focused = m_desktop.desktop().accessibility->focusedElement();
    if (!focused || !*focused) return std::nullopt;
    std::optional<AccessibilityElement> candidate = **focused;
    for (int step = 0; candidate && step < kParentSteps; ++step) {
        if (candidate->pid == front->pid && candidate->enabled && editorElement(*candidate)) break;
        candidate = candidate->parent != 0 ? read(candidate->parent) : std::nullopt;
    }
    if (!candidate || candidate->pid != front->pid || !candidate->enabled || !editorElement(*candidate)) {
        return std::nullopt;
    }
    // A password field is never a typing target.
    if (candidate->secure) return std::nullopt;
    const std::optional<AccessibilityWindowTree> window = windowTree(front->pid, {.maxNodes = 1, .maxDepth = 0});
    if (!window) return std::nullopt;
    TypingTarget target{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                        front->pid,
                        front->name.isEmpty() ? QStringLiteral("app") : front->name,
                        window->windowTitle,
                        candidate->role,
                        candidate->id,
                        std::nullopt};
    if (!typingTargetStillStands(target)) return std::nullopt;
    std::lock_guard lock(m_typingLock);
    m_typingTarget = target;
    return QJsonObject{{GateKeys::kTypingToken, target.token},
                       {GateKeys::kTypingPid, target.pid},
                       {GateKeys::kTypingApp, target.applicationName},
                       {GateKeys::kTypingWindow, target.windowTitle},
                       {GateKeys::kTypingRole, target.role}};
}

bool AXTyping::typingTargetStillStands(const TypingTarget& target) const {
    const std::optional<Frontmost> front = m_desktop.frontmostFor(target.pid);
    if (!front || front->pid != target.pid) return false;
    const std::optional<AccessibilityElement> element = read(target.element);
    if (!element || element->pid != target.pid || !element->enabled || element->secure || element->hidden) {
        return false;
    }
    const std::optional<AccessibilityWindowTree> window = windowTree(target.pid, {.maxNodes = 1, .maxDepth = 0});
    return window && window->windowTitle == target.windowTitle;
}

std::variant<AXTyping::TypingTarget, QString> AXTyping::tryTargetedBinding(
    qint64 pid, const QString& expectedAppName, const std::optional<QString>& expectedContext, const QString& attempt) {
    const auto attemptStands = [&] {
        std::lock_guard lock(m_typingLock);
        return m_typingAttemptToken == attempt;
    };
    if (pid <= 0 || pid == m_desktop.ownPid()) return QStringLiteral("process_unavailable");
    const auto running = m_desktop.desktop().running ? m_desktop.desktop().running->runningApplications()
                                                     : std::expected<QList<RunningApplication>, DesktopError>();
    if (!running || std::ranges::none_of(*running, [&](const RunningApplication& a) { return a.pid == pid; }))
        return QStringLiteral("process_unavailable");
    const std::optional<Frontmost> front = m_desktop.frontmostFor(pid);
    if (!front || front->pid != pid) return QStringLiteral("app_not_frontmost");
    if (expectedAppName.trimmed().isEmpty()) return QStringLiteral("app_identity_empty");
    if (!attemptStands()) return QStringLiteral("attempt_invalid");
    const std::optional<AccessibilityWindowTree> window = windowTree(pid);
    if (!window) return QStringLiteral("window_unavailable");
    if (!attemptStands()) return QStringLiteral("attempt_invalid_after_walk");

    std::optional<AccessibilityElement> focused;
    std::vector<AccessibilityElement> editors;
    const auto collect = [&](const auto& self, const AccessibilityElement& element) -> void {
        if (element.hidden) return;
        if (element.focused && !focused) focused = element;
        if (editorElement(element) && element.enabled && !element.secure && !searchOrFilterField(element))
            editors.push_back(element);
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    collect(collect, window->root);
    if (m_desktop.desktop().accessibility) {
        if (auto desktopFocus = m_desktop.desktop().accessibility->focusedElement(); desktopFocus && *desktopFocus)
            if ((*desktopFocus)->pid == pid) focused = **desktopFocus;
    }

    std::optional<AccessibilityElement> editor;
    if (focused && focused->pid == pid && editorElement(*focused)) {
        if (focused->secure) return QStringLiteral("secure_input_not_eligible");
        if (searchOrFilterField(*focused)) return QStringLiteral("focused_element_not_an_eligible_editor");
        if (!focused->enabled) return QStringLiteral("editable_unresolved");
        editor = focused;
    } else if (editors.empty()) {
        return QStringLiteral("editable_unresolved");
    } else if (editors.size() > 1) {
        return QStringLiteral("multiple_editable_controls");
    } else if (m_desktop.windowsStayWhereTheyAre()) {
        // Where no one can give another's window the keyboard, a control has the focus only
        // while its window does: the window's one editor is the one named.
        editor = editors.front();
    } else {
        return QStringLiteral("editable_not_focused");
    }

    // A destination is proved only when the window or the editor names it.
    std::optional<QString> context;
    if (expectedContext && !expectedContext->trimmed().isEmpty()) {
        const QString wanted = expectedContext->trimmed();
        const bool named = UnicodeText::find(window->windowTitle, wanted).has_value() ||
                           UnicodeText::find(editor->title, wanted).has_value();
        if (!named) return QStringLiteral("context_unresolved");
        context = wanted;
    }
    TypingTarget target{attempt, pid, expectedAppName, window->windowTitle, editor->role, editor->id, context};
    if (!typingTargetStillStands(target)) return QStringLiteral("target_unstable");
    return target;
}

std::optional<QJsonObject> AXTyping::targetedTypingBinding(qint64 pid, const QString& expectedAppName,
                                                           const std::optional<QString>& expectedContext,
                                                           const EffectCancellationTokenPtr& cancellation,
                                                           std::chrono::milliseconds readinessTimeout) {
    const QString attempt = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    {
        std::lock_guard lock(m_typingLock);
        m_typingTarget.reset();
        m_typingAttemptToken = attempt;
        m_targetedTypingFailureCode = QStringLiteral("started");
    }
    const auto deadline =
        now() + std::min(std::max(readinessTimeout, std::chrono::milliseconds(0)), kTargetedBindingCap);
    int contextRetries = 0;
    while (true) {
        auto outcome = tryTargetedBinding(pid, expectedAppName, expectedContext, attempt);
        std::lock_guard lock(m_typingLock);
        if (auto* target = std::get_if<TypingTarget>(&outcome)) {
            if (m_typingAttemptToken != attempt) {
                m_targetedTypingFailureCode = QStringLiteral("attempt_invalid_after_walk");
                return std::nullopt;
            }
            m_typingTarget = *target;
            m_targetedTypingFailureCode.clear();
            QJsonObject keys{{GateKeys::kTypingToken, target->token},
                             {GateKeys::kTypingPid, target->pid},
                             {GateKeys::kTypingApp, expectedAppName},
                             {GateKeys::kTypingWindow, target->windowTitle},
                             {GateKeys::kTypingRole, target->role}};
            if (target->context) keys.insert(GateKeys::kTypingContext, *target->context);
            return keys;
        }
        const QString stage = std::get<QString>(outcome);
        m_targetedTypingFailureCode = stage;
        const bool replaced = m_typingAttemptToken != attempt;
        if (replaced || (cancellation && cancellation->isCancelled()) || now() >= deadline) return std::nullopt;
        static const QSet<QString> retried{
            QStringLiteral("app_not_frontmost"),   QStringLiteral("window_unavailable"),
            QStringLiteral("editable_unresolved"), QStringLiteral("editable_not_focused"),
            QStringLiteral("target_unstable"),     QStringLiteral("process_unavailable")};
        if (stage == u"context_unresolved") {
            if (contextRetries >= kContextRetries) return std::nullopt;
            contextRetries += 1;
        } else if (!retried.contains(stage)) {
            return std::nullopt;
        } else {
            m_typingLock.unlock();
            pause(kBindingRetryPause);
            m_typingLock.lock();
        }
    }
}

QString AXTyping::targetedTypingFailureCode() const {
    std::lock_guard lock(m_typingLock);
    return m_targetedTypingFailureCode;
}

// --- Typing --------------------------------------------------------------------------

void AXTyping::rememberTypingEffect(TypingEffect effect) {
    std::lock_guard lock(m_typingLock);
    std::erase_if(m_recentTypingEffects, [&](const TypingEffect& e) { return now() - e.at > kRecentTypingWindow; });
    m_recentTypingEffects.push_back(std::move(effect));
}

std::optional<AXTyping::TypingEffect> AXTyping::recentTypingEffect(const QString& fingerprint) {
    std::lock_guard lock(m_typingLock);
    std::erase_if(m_recentTypingEffects, [&](const TypingEffect& e) { return now() - e.at > kRecentTypingWindow; });
    for (auto it = m_recentTypingEffects.rbegin(); it != m_recentTypingEffects.rend(); ++it)
        if (it->fingerprint == fingerprint) return *it;
    return std::nullopt;
}

QJsonObject AXTyping::type(const TypingRequest& request, const EffectCancellationTokenPtr& cancellation) {
    std::optional<TypingTarget> target;
    {
        std::lock_guard lock(m_typingLock);
        if (!m_typingTarget || request.bindingToken.isEmpty() || m_typingTarget->token != request.bindingToken)
            return typingError(
                QStringLiteral("That typing target is no longer current. Focus the field again and "
                               "retry."));
        target = std::move(m_typingTarget);
        m_typingTarget.reset();
    }
    if (cancellation && cancellation->isCancelled()) {
        return typingResult({{QStringLiteral("status"), QStringLiteral("cancelled")},
                             {QStringLiteral("verified"), false},
                             {QStringLiteral("note"), QStringLiteral("The one-use typing target was consumed without "
                                                                     "typing.")}});
    }
    // X11 has no secure keyboard entry of its own: a focused password field stands for it.
    if (m_desktop.desktop().accessibility) {
        if (auto focus = m_desktop.desktop().accessibility->focusedElement(); focus && *focus && (*focus)->secure) {
            return typingResult(
                {{QStringLiteral("error"),
                  QStringLiteral("Secure keyboard entry is active — something on screen (usually a password prompt) "
                                 "is capturing keystrokes. Quillmere will not type dictation into a hidden password "
                                 "field. Finish or dismiss that prompt, then ask again.")},
                 {QStringLiteral("status"), QStringLiteral("needs_user")},
                 {QStringLiteral("verified"), true}});
        }
    }
    const QString expectedContext = request.expectedContext.value_or(QString()).trimmed();
    const QString boundContext = target->context.value_or(QString()).trimmed();
    const bool asBound = target->pid == request.expectedPid && target->applicationName == request.expectedAppName &&
                         target->windowTitle == request.expectedWindowTitle && target->role == request.expectedRole &&
                         (expectedContext.isEmpty() || expectedContext == boundContext);
    if (!asBound || !typingTargetStillStands(*target)) return typingError(changedBeforeTyping());
    return typeInto(*target, request, cancellation);
}

QJsonObject AXTyping::typeInto(const TypingTarget& target, const TypingRequest& request,
                               const EffectCancellationTokenPtr& cancellation) {
    const std::optional<AccessibilityElement> editor = read(target.element);
    if (!editor) return typingError(changedBeforeTyping());
    const std::optional<QString> before = editor->value;
    const QString fingerprint = typingFingerprint(target, request.text);
    if (!request.allowExactRepeat) {
        if (auto repeated = recentRepeat(fingerprint, request, before)) return *repeated;
    }
    // Refused before anything in the editor is touched, an earlier draft included.
    if (auto refusal = lineBreakRefusal(request.text, *editor)) return *refusal;
    auto planned = planDraft(target, request, *editor);
    if (auto* refusal = std::get_if<QJsonObject>(&planned)) return *refusal;
    const DraftPlan draft = std::get<DraftPlan>(planned);

    const QString start = draft.setAside.isEmpty() ? before.value_or(QString()) : QString();
    const int caretBefore = editor->caret.value_or(int(start.size()));
    QString expected = start;
    expected.insert(std::clamp(caretBefore, 0, int(start.size())), request.text);
    if (draft.replaceWhole) expected = request.text;
    if (draft.holdsMessage) expected = *before;

    QJsonObject result = insert(target, request, draft, expected, cancellation);
    if (result.contains(QStringLiteral("status"))) return withDraftKept(std::move(result), draft);

    // Read back until the editor shows the text or the wait runs out.
    std::optional<AccessibilityElement> after;
    const auto deadline = now() + kReadBackWait;
    while (true) {
        after = read(target.element);
        if (!after || after->value == expected || now() >= deadline) break;
        pause(kReadBackStep);
    }
    rememberTypingEffect({fingerprint, request.text, request.pressReturn, now()});
    if (!after || after->value != expected) {
        const auto desktopFocus = m_desktop.desktop().accessibility->focusedElement();
        const bool focusStayed = desktopFocus && *desktopFocus && (*desktopFocus)->id == target.element;
        result.insert(QStringLiteral("status"), QStringLiteral("uncertain"));
        result.insert(QStringLiteral("verified"), false);
        result.insert(QStringLiteral("effect_committed"), true);
        result.insert(QStringLiteral("partial_changes_possible"), true);
        result.insert(QStringLiteral("note"),
                      focusStayed
                          ? QStringLiteral("Typing events were posted, but the focused control did not expose a "
                                           "changed value for verification.")
                          : QStringLiteral("Focus changed before the typed value could be verified."));
        if (!draft.setAside.isEmpty()) {
            const bool restored = bool(m_desktop.desktop().accessibility->setValue(target.element, draft.setAside));
            result.insert(QStringLiteral("error"),
                          restored ? QStringLiteral("The message box did not show exactly the requested message after "
                                                    "replacing its earlier text, so Quillmere did not send it and put "
                                                    "the earlier text back.")
                                   : QStringLiteral("The message box did not show exactly the requested message after "
                                                    "replacing its earlier text, so Quillmere did not send it and "
                                                    "could not put the earlier text back."));
            if (!restored) result.insert(QStringLiteral("draft_text_to_recover"), draft.setAside);
        }
        return result;
    }
    result.insert(QStringLiteral("status"), QStringLiteral("succeeded"));
    result.insert(QStringLiteral("verified"), true);
    result.insert(QStringLiteral("text_complete"), true);
    result.insert(QStringLiteral("effect_committed"), true);
    result.insert(QStringLiteral("requested_outcome_verified"), true);
    QString evidence;
    if (draft.holdsMessage || (ComposerEmptinessPolicy::isEffectivelyEmpty(start) && !draft.replaceWhole)) {
        evidence = QStringLiteral("The previously empty composer now holds exactly the complete requested text.");
    } else if (after->caret && *after->caret == caretBefore + int(request.text.size())) {
        evidence = QStringLiteral(
            "The bound editor reported the exact character-count delta and post-insertion caret for the complete "
            "requested Unicode events.");
    } else {
        evidence = QStringLiteral(
            "The focused control's value exactly matches the bound pre-edit value plus the complete requested "
            "insertion.");
    }
    result.insert(QStringLiteral("evidence"), evidence);
    if (!request.pressReturn) return result;
    if (!draft.setAside.isEmpty()) result.insert(QStringLiteral("draft_set_aside"), true);
    result = pressReturn(target, cancellation, std::move(result));
    if (draft.setAside.isEmpty()) return result;
    if (!result.value(QStringLiteral("submission_accepted")).toBool()) return withDraftKept(std::move(result), draft);
    const bool restored = bool(m_desktop.desktop().accessibility->setValue(target.element, draft.setAside));
    result.insert(restored ? QStringLiteral("draft_restored") : QStringLiteral("draft_text_to_recover"),
                  restored ? QJsonValue(true) : QJsonValue(draft.setAside));
    return result;
}

QString AXTyping::typingFingerprint(const TypingTarget& target, const QString& text) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {QString::number(target.pid), target.applicationName, target.windowTitle,
                                target.context.value_or(QString()), text}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArray(1, '\0'));
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QJsonObject> AXTyping::recentRepeat(const QString& fingerprint, const TypingRequest& request,
                                                  const std::optional<QString>& before) {
    const auto recent = recentTypingEffect(fingerprint);
    if (!recent) return std::nullopt;
    if (recent->submitted && request.pressReturn) {
        return typingResult({{QStringLiteral("status"), QStringLiteral("uncertain")},
                             {QStringLiteral("verified"), false},
                             {QStringLiteral("effect_committed"), false},
                             {QStringLiteral("deduplicated"), true},
                             {QStringLiteral("prior_submission_may_have_committed"), true},
                             {QStringLiteral("note"),
                              QStringLiteral("The same exact bound submission was recently attempted and may "
                                             "have committed, so Quillmere did not type or submit it again.")}});
    }
    if (request.pressReturn || !ExternalTextDuplicatePolicy::alreadyContainsExactInsertion(before, request.text, false))
        return std::nullopt;
    return typingResult({{QStringLiteral("status"), QStringLiteral("succeeded")},
                         {QStringLiteral("verified"), true},
                         {QStringLiteral("text_complete"), true},
                         {QStringLiteral("requested_outcome_verified"), true},
                         {QStringLiteral("existing_exact_payload"), true},
                         {QStringLiteral("insertion_transport"), QStringLiteral("recent_effect_readback")},
                         {QStringLiteral("evidence"),
                          QStringLiteral("The same exact bound editor visibly contains the complete payload from the "
                                         "recent effect, so Quillmere did not insert it again.")}});
}

std::optional<QJsonObject> AXTyping::lineBreakRefusal(const QString& text, const AccessibilityElement& editor) {
    if (text.contains(u'\r')) {
        return typingResult(
            {{QStringLiteral("error"), QStringLiteral("The requested text uses an unsupported carriage-return line "
                                                      "ending. Nothing was typed.")},
             {QStringLiteral("failure_code"), QStringLiteral("unsupported_line_ending")},
             {QStringLiteral("status"), QStringLiteral("failed")},
             {QStringLiteral("verified"), true}});
    }
    if (text.contains(u'\n') && !(editor.multiline && editor.role == u"AXTextArea")) {
        return typingResult({{QStringLiteral("error"),
                              QStringLiteral("The requested text contains a line break, but the bound control is not a "
                                             "verified multiline text area. Nothing was typed.")},
                             {QStringLiteral("failure_code"), QStringLiteral("line_break_requires_multiline_editor")},
                             {QStringLiteral("status"), QStringLiteral("failed")},
                             {QStringLiteral("verified"), true}});
    }
    return std::nullopt;
}

std::variant<AXTyping::DraftPlan, QJsonObject> AXTyping::planDraft(const TypingTarget& target,
                                                                   const TypingRequest& request,
                                                                   const AccessibilityElement& editor) {
    DraftPlan draft;
    if (!request.requireInitiallyEmpty) return draft;
    if (!editor.value) {
        return typingResult({{QStringLiteral("error"),
                              QStringLiteral("The bound prompt field did not expose its current text, so Quillmere "
                                             "refused to submit into an unknown draft.")},
                             {QStringLiteral("status"), QStringLiteral("failed")},
                             {QStringLiteral("verified"), true}});
    }
    const auto cannotMoveAside = [] {
        return typingResult({{QStringLiteral("error"),
                              QStringLiteral("The text box already holds other text that Quillmere can't safely move "
                                             "aside, so it left it unchanged and sent nothing.")},
                             {QStringLiteral("status"), QStringLiteral("failed")},
                             {QStringLiteral("verified"), true},
                             {QStringLiteral("existing_text_present"), true}});
    };
    switch (ComposerSubmissionPlan::plan(*editor.value, request.text).kind) {
    case ComposerSubmissionPlan::Kind::empty: return draft;
    case ComposerSubmissionPlan::Kind::holdsMessage: draft.holdsMessage = true; return draft;
    case ComposerSubmissionPlan::Kind::draftInsideMessage:
        if (!request.planSubmissionWhenReadable || !editor.valueSettable) return cannotMoveAside();
        draft.replaceWhole = true;
        return draft;
    case ComposerSubmissionPlan::Kind::otherDraft:
        if (!request.planSubmissionWhenReadable) return cannotMoveAside();
        if (!editor.valueSettable || !m_desktop.desktop().accessibility->setValue(target.element, QString())) {
            return typingResult({{QStringLiteral("error"),
                                  QStringLiteral("The message box already held other text, and Quillmere could not "
                                                 "select it to set it aside, so nothing was typed or sent.")},
                                 {QStringLiteral("status"), QStringLiteral("failed")},
                                 {QStringLiteral("verified"), true}});
        }
        draft.setAside = *editor.value;
        return draft;
    case ComposerSubmissionPlan::Kind::draftTooLong: return cannotMoveAside();
    }
    return cannotMoveAside();
}

QJsonObject AXTyping::insert(const TypingTarget& target, const TypingRequest& request, const DraftPlan& draft,
                             const QString& expected, const EffectCancellationTokenPtr& cancellation) {
    QJsonObject result{{QStringLiteral("text_complete"), false}, {QStringLiteral("return_posted"), false}};
    const auto consumed = [&] {
        result.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
        result.insert(QStringLiteral("verified"), false);
        result.insert(QStringLiteral("note"), QStringLiteral("The one-use typing target was consumed without typing."));
        return result;
    };
    const auto runIfActive = [&](const auto& effect) {
        if (cancellation) return cancellation->performIfActive(effect);
        effect();
        return true;
    };
    if (draft.holdsMessage) {
        result.insert(QStringLiteral("existing_message_sent"), true);
        return result;
    }
    if (draft.replaceWhole) {
        result.insert(QStringLiteral("insertion_transport"), QStringLiteral("accessibility_value"));
        bool set = false;
        if (!runIfActive([&] { set = bool(m_desktop.desktop().accessibility->setValue(target.element, expected)); }))
            return consumed();
        result.insert(QStringLiteral("draft_included_in_message"), true);
        if (set) return result;
        result.insert(QStringLiteral("status"), QStringLiteral("failed"));
        result.insert(QStringLiteral("verified"), false);
        result.insert(QStringLiteral("partial_changes_possible"), true);
        result.insert(
            QStringLiteral("error"),
            QStringLiteral("The bound editor accepted an Accessibility value update but did not expose the "
                           "exact requested result, so Quillmere stopped before typing or submitting again."));
        return result;
    }
    // Wayland sends no application's keys to another: the editor's own editable text takes
    // the words at its caret, and the read-back below proves them.
    if (m_desktop.windowsStayWhereTheyAre()) {
        result.insert(QStringLiteral("insertion_transport"), QStringLiteral("accessibility_text"));
        bool inserted = false;
        if (!runIfActive(
                [&] { inserted = bool(m_desktop.desktop().accessibility->insertText(target.element, request.text)); }))
            return consumed();
        if (!inserted) {
            result.insert(QStringLiteral("status"), QStringLiteral("failed"));
            result.insert(QStringLiteral("verified"), true);
            result.insert(QStringLiteral("effect_committed"), false);
            result.insert(QStringLiteral("error"), changedBeforeTyping());
        }
        return result;
    }
    result.insert(QStringLiteral("insertion_transport"), QStringLiteral("keyboard_events"));
    std::optional<std::expected<qsizetype, DesktopError>> typed;
    if (!runIfActive([&] { typed = m_desktop.desktop().events->postText(request.text, target.pid); }))
        return consumed();
    if (!*typed || **typed == 0) {
        result.insert(QStringLiteral("status"), QStringLiteral("failed"));
        result.insert(QStringLiteral("verified"), true);
        result.insert(QStringLiteral("effect_committed"), false);
        result.insert(QStringLiteral("error"), changedBeforeTyping());
    } else if (**typed < request.text.size()) {
        result.insert(QStringLiteral("status"), QStringLiteral("uncertain"));
        result.insert(QStringLiteral("verified"), false);
        result.insert(QStringLiteral("partial_changes_possible"), true);
        result.insert(QStringLiteral("note"),
                      QStringLiteral("Focus changed before the typed value could be verified."));
    }
    return result;
}

// A draft set aside is never lost: when the message did not go, it comes back with the result.
QJsonObject AXTyping::withDraftKept(QJsonObject result, const DraftPlan& draft) {
    if (!draft.setAside.isEmpty() && !result.contains(QStringLiteral("draft_text_to_recover")))
        result.insert(QStringLiteral("draft_text_to_recover"), draft.setAside);
    return result;
}

QJsonObject AXTyping::pressReturn(const TypingTarget& target, const EffectCancellationTokenPtr& cancellation,
                                  QJsonObject result) {
    const auto refuse = [&](const QString& message, bool uncertain) {
        result.insert(QStringLiteral("error"), message);
        if (uncertain) {
            result.insert(QStringLiteral("status"), QStringLiteral("uncertain"));
            result.insert(QStringLiteral("partial_changes_possible"), true);
        }
        return result;
    };
    if (cancellation && cancellation->isCancelled())
        return refuse(QStringLiteral("The requested text was typed, but interruption prevented Return from being "
                                     "pressed."),
                      true);
    if (!typingTargetStillStands(target))
        return refuse(QStringLiteral("Focus changed after typing, so Quillmere did not press Return."), false);
    const auto held = m_desktop.desktop().events->modifiersHeld();
    if (!held || *held)
        return refuse(QStringLiteral("The requested text was inserted, but a physically held modifier prevented "
                                     "Quillmere from safely pressing Return."),
                      false);
    std::optional<std::expected<void, DesktopError>> posted;
    const auto run = [&] { posted = m_desktop.desktop().events->postKey(kReturnKey, 0); };
    if (cancellation) {
        cancellation->performIfActive(run);
    } else {
        run();
    }
    if (!posted)
        return refuse(QStringLiteral("The requested text was typed, but interruption prevented Return from being "
                                     "pressed."),
                      true);
    if (!*posted) return refuse(QStringLiteral("The system could not create the Return key event."), false);
    result.insert(QStringLiteral("return_posted"), true);

    std::optional<AccessibilityElement> after;
    const auto deadline = now() + kReadBackWait;
    while (true) {
        after = read(target.element);
        if (after && after->value && ComposerEmptinessPolicy::isEffectivelyEmpty(*after->value)) break;
        if (now() >= deadline) break;
        pause(kReadBackStep);
    }
    const bool cleared = after && after->value && ComposerEmptinessPolicy::isEffectivelyEmpty(*after->value);
    result.insert(QStringLiteral("submission_accepted"), cleared);
    if (cleared) {
        result.insert(QStringLiteral("evidence"),
                      QStringLiteral("Accessibility read back that the exact bound composer cleared after Return."));
        return result;
    }
    result.insert(QStringLiteral("side_effect_may_have_started"), true);
    result.insert(
        QStringLiteral("note"),
        result.value(QStringLiteral("text_complete")).toBool()
            ? QStringLiteral("The focused editable control accepted keyboard events, but its composer did not "
                             "expose a verified cleared state after Return.")
            : QStringLiteral("Keyboard events were posted, but the composer never visibly held the typed "
                             "text, so Quillmere cannot confirm it was sent."));
    return result;
}

QJsonObject AXTyping::typeUnbound(const QString& text, qint64 expectedPid,
                                  const EffectCancellationTokenPtr& cancellation) {
    const auto failed = [](const QString& message) {
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                           {QStringLiteral("verified"), false},
                           {QStringLiteral("text_complete"), false},
                           {QStringLiteral("partial_changes_possible"), false},
                           {QStringLiteral("error"), message}};
    };
    if (text.contains(u'\r') || text.contains(u'\n'))
        return failed(QStringLiteral("The text contains a line break, which is not typed without a bound field."));
    const std::optional<Frontmost> front = frontmostApplication();
    if (!front || front->pid != expectedPid)
        return failed(QStringLiteral("The target app is no longer frontmost, so nothing was typed."));
    std::optional<std::expected<qsizetype, DesktopError>> typed;
    const auto run = [&] { typed = m_desktop.desktop().events->postText(text, expectedPid); };
    if (cancellation) {
        cancellation->performIfActive(run);
    } else {
        run();
    }
    if (!typed) return failed(QStringLiteral("The request was cancelled before anything was typed."));
    if (!*typed) return failed(describe(typed->error()));
    if (**typed == 0) return failed(QStringLiteral("The target app is no longer frontmost, so nothing was typed."));
    if (**typed < text.size()) {
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                           {QStringLiteral("verified"), false},
                           {QStringLiteral("text_complete"), false},
                           {QStringLiteral("partial_changes_possible"), true},
                           {QStringLiteral("error"), QStringLiteral("The frontmost app changed while typing, so "
                                                                    "Quillmere stopped partway.")}};
    }
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("typed")},
                       {QStringLiteral("verified"), false},
                       {QStringLiteral("text_complete"), true},
                       {QStringLiteral("partial_changes_possible"), false}};
}

}  // namespace qm
