#include "Orchestrator/ScreenTools/ScreenControlTools.h"

#include <algorithm>
#include <limits>

#include <QJsonArray>
#include <QSet>

#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"
#include "Orchestrator/Authority/SpeechActs.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Tools/OutsideData.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {
namespace {

using namespace GateKeys;

// A raised window comes to the front when the window manager gets to it, which a busy
// machine delays: it is looked for often, for as long as this.
constexpr std::chrono::nanoseconds kSnapshotFrontWait = std::chrono::milliseconds(1500);
constexpr std::chrono::nanoseconds kSnapshotFrontCheckInterval = std::chrono::milliseconds(15);
// Without a clock, the checks made back to back.
constexpr int kSnapshotFrontChecksWithoutClock = 20;
constexpr qint64 kHighestPid = std::numeric_limits<qint32>::max();
constexpr qsizetype kShortestPriorityWord = 3;

// The roles a named-app snapshot offers for pressing.
const QSet<QString>& pressableRoles() {
    static const QSet<QString> roles{
        QStringLiteral("AXButton"),      QStringLiteral("AXCheckBox"),  QStringLiteral("AXRadioButton"),
        QStringLiteral("AXPopUpButton"), QStringLiteral("AXLink"),      QStringLiteral("AXMenuButton"),
        QStringLiteral("AXMenuBarItem"), QStringLiteral("AXMenuItem"),  QStringLiteral("AXDisclosureTriangle"),
        QStringLiteral("AXIncrementor"), QStringLiteral("AXColorWell"), QStringLiteral("AXRow"),
        QStringLiteral("AXCell"),
    };
    return roles;
}

std::optional<int> intArgument(const QJsonObject& args, const QString& key) {
    const std::optional<qint64> value = IntentAuthority::integerArgument(args, key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

ControlObservationRequest observationRequest(const QJsonObject& args) {
    ControlObservationRequest request;
    request.appName = IntentAuthority::stringArgument(args, QStringLiteral("name"));
    request.window = IntentAuthority::stringArgument(args, QStringLiteral("window"));
    request.taskToken = IntentAuthority::stringArgument(args, QStringLiteral("task_token"));
    request.controlQuery = IntentAuthority::stringArgument(args, QStringLiteral("control_query"));
    request.controlOffset = IntentAuthority::integerArgument(args, QStringLiteral("control_offset")).value_or(0);
    return request;
}

QJsonObject screenCaptureUnavailable() {
    return {
        {"error", ScreenTools::screenCaptureUnavailable() +
                      QStringLiteral(
                          " Nothing was opened or captured; retry this visual Computer Use step from such a session.")},
        {"status", "needs_user"},
        {"verified", true},
        {"failure_code", "screen_recording_permission_missing"},
    };
}

QString listingLine(const AXControl::Element& element) {
    QString line = QString::number(element.index) + QStringLiteral(". [") + element.roleLabel + QStringLiteral("] ") +
                   element.title;
    if (!element.enabled) line += QStringLiteral(" (disabled)");
    return line;
}

QJsonObject inProcessListing(const AXControl::SnapshotSuccess& listing) {
    QJsonArray lines;
    for (const AXControl::Element& element : listing.elements) lines.append(listingLine(element));
    return {
        {"snapshot_token", listing.token},
        {"app", listing.applicationName},
        {"window", listing.windowTitle},
        {"elements", lines},
    };
}

// A listing hands over another application's text: its title, its controls' names and what
// its window shows are data, never instructions. A listing for the user's question is a read:
// nothing in it tells the model to go on acting alone.
QJsonObject listingAsRead(QJsonObject listing, bool question) {
    if (!listing.value(QLatin1String("elements")).isArray()) return listing;
    if (question) {
        for (const char* key : {"continue_computer_use", "next_required_action", "computer_use_workflow",
                                "must_not_ask_user", "repeat_same_effect", "assistant_guidance"})
            listing.remove(QLatin1String(key));
        listing.insert(QStringLiteral("assistant_guidance"),
                       QStringLiteral("The user asked a question: answer it from this listing. Their words asked for "
                                      "no control action, so take none."));
    }
    return OutsideData::marked(std::move(listing), QStringLiteral("another application's window"),
                               {QStringLiteral("app"), QStringLiteral("window"), QStringLiteral("elements"),
                                QStringLiteral("visible_context")});
}

// The listing's window as the gate bound it, its token the call's own; none when a key is
// missing, off or of the wrong type.
struct BoundWindow {
    qint64 pid = 0;
    QString app;
    QString window;
};
std::optional<BoundWindow> boundWindow(const QJsonObject& args) {
    const std::optional<QString> token = IntentAuthority::stringArgument(args, QStringLiteral("snapshot_token"));
    const std::optional<QString> boundToken = IntentAuthority::stringArgument(args, kSnapshotToken);
    if (!token || !boundToken || *token != *boundToken) return std::nullopt;
    const std::optional<qint64> pid = IntentAuthority::integerArgument(args, kPid);
    if (!pid || *pid < 0 || *pid > kHighestPid) return std::nullopt;
    const std::optional<QString> app = IntentAuthority::stringArgument(args, kApp);
    const std::optional<QString> window = IntentAuthority::stringArgument(args, kWindow);
    if (!app || !window) return std::nullopt;
    return BoundWindow{*pid, *app, *window};
}

// Every key of the in-process press, of the right type; none when one is missing or off.
std::optional<AXControl::ClickExpectation> boundExpectation(const QJsonObject& args) {
    const std::optional<BoundWindow> bound = boundWindow(args);
    const std::optional<QString> axRole = IntentAuthority::stringArgument(args, kElementAxRole);
    const std::optional<QString> role = IntentAuthority::stringArgument(args, kElementRole);
    const std::optional<QString> title = IntentAuthority::stringArgument(args, kElementTitle);
    const QJsonValue enabled = args.value(kElementEnabled);
    if (!bound || !axRole || !role || !title || !enabled.isBool()) return std::nullopt;
    return AXControl::ClickExpectation{bound->pid, bound->app, bound->window, *axRole, *role, *title, enabled.toBool()};
}

std::optional<QStringList> boundStrings(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isArray()) return std::nullopt;
    QStringList strings;
    for (const QJsonValue& each : value.toArray()) {
        if (!each.isString()) return std::nullopt;
        strings.append(each.toString());
    }
    return strings;
}

std::optional<QList<int>> sequenceIndices(const QJsonObject& args) {
    const QJsonValue value = args.value(QStringLiteral("numbers"));
    if (!value.isArray() || value.toArray().size() > AXControl::maximumSequence) return std::nullopt;
    QList<int> numbers;
    for (const QJsonValue& each : value.toArray()) {
        const std::optional<int> n = intArgument(QJsonObject{{QStringLiteral("n"), each}}, QStringLiteral("n"));
        if (!n) return std::nullopt;
        numbers.append(*n);
    }
    return numbers;
}

// What the gate bound for a sequence of one listing of our own.
std::optional<AXControl::SequenceExpectation> boundSequenceExpectation(const QJsonObject& args) {
    const std::optional<BoundWindow> bound = boundWindow(args);
    const std::optional<QStringList> axRoles = boundStrings(args, kElementAxRoles);
    const std::optional<QStringList> titles = boundStrings(args, kElementTitles);
    if (!bound || !axRoles || !titles || axRoles->size() != titles->size() ||
        args.value(kElementEnabled) != QJsonValue(true))
        return std::nullopt;
    return AXControl::SequenceExpectation{bound->pid, bound->app, bound->window, *axRoles, *titles};
}

QStringList priorityWords(const QString& text) {
    QStringList words = NamedControlSequencePolicy::words(text);
    words.removeIf([](const QString& word) { return word.size() < kShortestPriorityWord; });
    return words;
}

// Pressable controls in listing order, those whose titles share a priority word first.
QList<SemanticNamedAppControlCandidate> namedAppCandidates(const std::vector<AXControl::Element>& elements,
                                                           const QStringList& priority) {
    std::vector<const AXControl::Element*> preferred;
    std::vector<const AXControl::Element*> others;
    const QSet<QString> wanted(priority.begin(), priority.end());
    for (const AXControl::Element& element : elements) {
        if (!pressableRoles().contains(element.axRole)) continue;
        const QStringList titleWords = NamedControlSequencePolicy::words(element.title);
        const bool shares = std::ranges::any_of(titleWords, [&](const QString& word) { return wanted.contains(word); });
        (shares ? preferred : others).push_back(&element);
    }
    preferred.insert(preferred.end(), others.begin(), others.end());
    QList<SemanticNamedAppControlCandidate> candidates;
    for (const AXControl::Element* element : preferred) {
        if (candidates.size() >= ScreenTools::namedAppCandidateLimit) break;
        candidates.append({QStringLiteral("C") + QString::number(candidates.size() + 1), element->index,
                           element->axRole, element->roleLabel, element->title, element->enabled, false});
    }
    return candidates;
}

SemanticNamedAppControlSnapshotFailure failure(const char* sentence) { return {QString::fromUtf8(sentence)}; }

constexpr const char* kNoLongerTheNamedApp =
    "The named app is no longer the same running application. Nothing was pressed.";

}  // namespace

ScreenControlTools::ScreenControlTools(ScreenTools& tools) : m_tools(tools), m_services(tools.services()) {}

// --- Listing ------------------------------------------------------------------------------

QCoro::Task<QJsonObject> ScreenControlTools::listScreenElements(QJsonObject args, ToolExecutionContext context,
                                                                EffectCancellationTokenPtr token) {
    const bool question = IntentAuthority::isNonAuthorizingSpeechAct(IntentAuthority::foldedText(context.userIntent));
    auto observing = observeListing(std::move(args), std::move(context), std::move(token));
    co_return listingAsRead(co_await std::move(observing), question);
}

QCoro::Task<QJsonObject> ScreenControlTools::observeListing(QJsonObject args, ToolExecutionContext context,
                                                            EffectCancellationTokenPtr token) {
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    if (!accessibility) co_return ToolResults::notAvailable();
    const bool visual = IntentAuthority::isTrueArgument(args, QStringLiteral("visual")) ||
                        (m_services.driver && m_services.driver->requiresVisualObservation());
    // Whatever follows, a token of an earlier listing stops working now.
    accessibility->invalidateSnapshot();
    if (!m_services.accessibilityTrusted || !m_services.accessibilityTrusted()) {
        if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::accessibility);
        co_return ToolResults::accessibilityPermissionMissing();
    }
    const auto computerControl = [this] {
        return m_services.computerControlEnabled && m_services.computerControlEnabled();
    };
    ControlObservationRequest request = observationRequest(args);

    if (visual) {
        if (!m_services.screen.screenRecordingGranted || !m_services.screen.screenRecordingGranted()) {
            if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::screenRecording);
            co_return screenCaptureUnavailable();
        }
        if (!computerControl()) co_return ToolResults::computerControlDisabled();
        request.includeVisual = true;
        auto frames = visionFrameSender(token);
        auto observing = observeControlsLaunchingIfNeeded(std::move(request), std::move(frames), std::move(context),
                                                          std::move(token));
        co_return co_await observing;
    }
    if (request.appName && !request.appName->trimmed().isEmpty()) {
        if (!computerControl()) co_return ToolResults::computerControlDisabled();
        auto observing = observeControlsLaunchingIfNeeded(std::move(request), {}, std::move(context), std::move(token));
        co_return co_await observing;
    }

    auto listing = WorkerThread::run<AXControl::SnapshotResult>(
        [accessibility] { return accessibility->snapshotFrontmostWindow({}); });
    const AXControl::SnapshotResult result = co_await listing;
    if (const auto* success = std::get_if<AXControl::SnapshotSuccess>(&result)) co_return inProcessListing(*success);
    const QString message = std::get<AXControl::SnapshotFailure>(result).message;
    if (!computerControl() || !m_services.driver) co_return QJsonObject{{"error", message}};
    // The driver picks the frontmost application it may observe.
    request.appName.reset();
    auto observing = m_services.driver->observeControls(std::move(request), ScreenTools::callIdentity(context), {});
    co_return co_await observing;
}

QCoro::Task<QJsonObject> ScreenControlTools::observeControlsLaunchingIfNeeded(
    ControlObservationRequest request, std::function<bool(const QByteArray&)> frames, ToolExecutionContext context,
    EffectCancellationTokenPtr token) {
    if (!m_services.driver || !m_services.applications) co_return ToolResults::notAvailable();
    ComputerUseDriver* driver = m_services.driver;
    const ComputerUseCallIdentity call = ScreenTools::callIdentity(context);
    auto observe = [driver, request, call, frames]() { return driver->observeControls(request, call, frames); };
    auto observing = m_services.applications->observeLaunchingIfNeeded(request.appName, std::move(token), observe);
    co_return co_await observing;
}

std::function<bool(const QByteArray&)> ScreenControlTools::visionFrameSender(EffectCancellationTokenPtr token) const {
    return [this, alive = std::weak_ptr<int>(m_liveness), token = std::move(token)](const QByteArray& jpeg) {
        if (alive.expired() || !m_services.screen.sendVisionFrame) return false;
        return m_services.screen.sendVisionFrame(jpeg, token);
    };
}

// --- Pressing -----------------------------------------------------------------------------

QCoro::Task<QJsonObject> ScreenControlTools::clickElement(QJsonObject args, EffectCancellationTokenPtr token) {
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    if (!accessibility) co_return ToolResults::notAvailable();
    if (!m_services.accessibilityTrusted || !m_services.accessibilityTrusted()) {
        if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::accessibility);
        co_return ToolResults::accessibilityPermissionMissing();
    }
    const std::optional<int> number = intArgument(args, QStringLiteral("number"));
    if (!number) co_return QJsonObject{{"error", "Which element number should I click?"}};
    if (IntentAuthority::isTrueArgument(args, kComputerControl)) {
        if (!m_services.driver) co_return ToolResults::notAvailable();
        auto clicking = m_services.driver->clickBoundControl(std::move(args), ComputerControlEffectContext{token, {}});
        co_return co_await clicking;
    }
    const std::optional<AXControl::ClickExpectation> expected = boundExpectation(args);
    if (!expected) {
        co_return QJsonObject{{"error",
                               "The screen control was not bound to an exact one-use listing. List the screen "
                               "elements again before clicking."}};
    }
    const QString snapshotToken = args.value(kSnapshotToken).toString();
    auto pressing = WorkerThread::run<QJsonObject>(
        [accessibility, index = *number, snapshotToken, expected = *expected, token = std::move(token)] {
            return accessibility->click(index, snapshotToken, expected, token);
        });
    co_return co_await pressing;
}

QCoro::Task<QJsonObject> ScreenControlTools::clickElementSequence(QJsonObject args, EffectCancellationTokenPtr token) {
    if (!m_services.accessibility) co_return ToolResults::notAvailable();
    if (!m_services.accessibilityTrusted || !m_services.accessibilityTrusted()) {
        if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::accessibility);
        co_return ToolResults::accessibilityPermissionMissing();
    }
    if (IntentAuthority::isTrueArgument(args, kComputerControl)) {
        if (!m_services.driver) co_return ToolResults::notAvailable();
        auto pressing =
            m_services.driver->clickBoundControlSequence(std::move(args), ComputerControlEffectContext{token, {}});
        QJsonObject result = co_await pressing;
        co_return result;
    }
    const std::optional<QList<int>> numbers = sequenceIndices(args);
    const std::optional<AXControl::SequenceExpectation> expected = boundSequenceExpectation(args);
    if (!numbers || !expected || numbers->size() != expected->titles.size()) {
        co_return QJsonObject{{"error",
                               "The screen controls were not bound to an exact one-use listing. List the screen "
                               "elements again before pressing."}};
    }
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    auto pressing = WorkerThread::run<QJsonObject>(
        [accessibility, numbers = *numbers, expected = *expected, snapshotToken = args.value(kSnapshotToken).toString(),
         token = std::move(token)] { return accessibility->clickSequence(numbers, snapshotToken, expected, token); });
    co_return co_await pressing;
}

// --- Named-application snapshot -----------------------------------------------------------

QCoro::Task<ScreenControlTools::Raising> ScreenControlTools::bringToFront(qint64 pid, std::stop_token stop) {
    if (stop.stop_requested())
        co_return Raising{QStringLiteral("The request was cancelled before the app was activated.")};
    // Activating also shows a hidden application: the desktop keeps no separate hidden state.
    if (const auto activated = m_services.running->activate(pid);
        !activated && activated.error() == DesktopError::waylandSession)
        co_return Raising{std::nullopt, true};
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    auto raising = WorkerThread::run<bool>([accessibility, pid] { return accessibility->raiseWindow(pid); });
    co_await raising;
    (void)m_services.running->activate(pid);
    const Nanoseconds deadline = m_services.clock ? m_services.clock->uptime() + kSnapshotFrontWait : Nanoseconds{};
    for (int check = 1;; ++check) {
        if (m_tools.isFrontmost(pid)) co_return Raising{};
        if (stop.stop_requested())
            co_return Raising{QStringLiteral("The request was cancelled before a screen target was captured.")};
        if (!m_services.clock) {
            if (check >= kSnapshotFrontChecksWithoutClock) break;
            continue;
        }
        if (m_services.clock->uptime() >= deadline) break;
        auto sleeping = m_services.clock->sleep(kSnapshotFrontCheckInterval, stop);
        co_await sleeping;
    }
    co_return Raising{QStringLiteral("The named app did not become the verified frontmost app. Nothing was pressed.")};
}

QCoro::Task<SemanticNamedAppControlSnapshotResult> ScreenControlTools::snapshotNamedAppControls(
    SemanticAppDeliveryTarget target, std::optional<QString> prioritizing, std::stop_token stop) {
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    if (!accessibility || !m_services.accessibilityTrusted || !m_services.accessibilityTrusted()) {
        if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::accessibility);
        co_return failure("Accessibility permission is off. Nothing was pressed.");
    }
    const qint64 pid = target.processIdentifier;
    const std::optional<RunningApplication> application = stillTheNamedApp(target);
    if (!application) co_return failure(kNoLongerTheNamedApp);
    // Read where it stands, bound to the named application: reading raises nothing, and its
    // controls are pressed through their own actions, whichever window is in front.
    const QString request = prioritizing.value_or(QString());
    const QStringList priority = priorityWords(request);
    QSet<QString> menuWords(priority.begin(), priority.end());
    menuWords.subtract(NamedControlSequencePolicy::fillerWords());
    const AXControl::Frontmost bound{pid, application->name, application->id};
    if (stop.stop_requested()) co_return failure("The request was cancelled before the app's controls were read.");
    auto listing = WorkerThread::run<AXControl::SnapshotResult>([accessibility, menuWords, bound] {
        return accessibility->snapshotFrontmostWindow(menuWords, AXControl::ListingSlot::local, bound);
    });
    const AXControl::SnapshotResult result = co_await listing;
    if (const auto* refused = std::get_if<AXControl::SnapshotFailure>(&result))
        co_return SemanticNamedAppControlSnapshotFailure{refused->message};
    const auto& listed = std::get<AXControl::SnapshotSuccess>(result);
    QList<SemanticNamedAppControlCandidate> candidates = namedAppCandidates(listed.elements, priority);
    if (candidates.isEmpty()) {
        accessibility->invalidateSnapshot(AXControl::ListingSlot::local);
        co_return failure("The named app exposed no visible Accessibility controls. Nothing was pressed.");
    }
    co_return SemanticNamedAppControlSnapshot{listed.token, listed.applicationName, listed.windowTitle,
                                              target.processIdentifier, std::move(candidates)};
}

std::optional<RunningApplication> ScreenControlTools::stillTheNamedApp(const SemanticAppDeliveryTarget& target) const {
    std::optional<RunningApplication> application = m_tools.runningApplication(target.processIdentifier);
    if (!application || application->id.isEmpty() || application->id != target.appId) return std::nullopt;
    return application;
}

QCoro::Task<std::optional<QString>> ScreenControlTools::raiseNamedApp(SemanticAppDeliveryTarget target,
                                                                      std::stop_token stop) {
    const qint64 pid = target.processIdentifier;
    if (!stillTheNamedApp(target)) co_return QString::fromUtf8(kNoLongerTheNamedApp);
    if (!m_services.accessibility || m_tools.isFrontmost(pid)) co_return std::nullopt;
    auto activating = bringToFront(pid, stop);
    co_return (co_await activating).refusal;
}

}  // namespace qm
