#include "ComputerUse/Actions/HostAXSemanticExecutor.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "ComputerUse/Actions/HostAXBlockingClock.h"
#include "ComputerUse/Actions/HostAXPostPressSettler.h"
#include "ComputerUse/Observation/ComputerControlText.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Platform/DesktopEvents.h"
#include "Platform/RunningApplications.h"
#include "Platform/ScreenInfo.h"
#include "Platform/WindowServer.h"

namespace qm::ComputerControl {

namespace {

using namespace std::chrono_literals;

constexpr int kHostAXMaxSequence = 8;
constexpr int kHostAXMaxVisited = 700;
constexpr int kMaxExpandedDepth = 23;
constexpr int kMaxLabelEntries = 40;
constexpr int kMaxDescendantLabels = 3;
constexpr int kMaxLabelDepth = 2;
constexpr int kHostAXMaxHitClimb = 40;
constexpr int kHostAXMinimumClickSide = 4;
// The walk goes 24 levels down and a label is looked for 3 levels below that; the client
// reads more elements than the walk visits, as it walks in another order.
constexpr AccessibilityTreeLimits kHostAXWindowLimits{.maxNodes = 2000, .maxDepth = 27};
constexpr Nanoseconds kHostAXForwardTimeout = 1500ms;
constexpr Nanoseconds kHostAXForwardPoll = 50ms;
constexpr Nanoseconds kHostAXButtonHeld = 40ms;
constexpr Nanoseconds kHostAXAfterClick = 80ms;
constexpr Nanoseconds kHostAXClickRestoreDelay = 300ms;

const QString kHostAXNoPermission = QStringLiteral("Accessibility permission is unavailable.");
const QString kHostAXNotRunning = QStringLiteral("The bound application is no longer running.");
const QString kHostAXCancelled = QStringLiteral("Request cancelled.");
const QString kHostAXCovered =
    QStringLiteral("Another element is at the bound control's position; the click was not posted.");
const QString kHostAXNoPointerEvent = QStringLiteral("The pointer event could not be created.");

bool executorCancelled(const HostAXSemanticExecutor::Token& token) { return token && token->isCancelled(); }

QString sameLabelsJoined(const QStringList& labels) { return labels.join(QStringLiteral(" \u00B7 ")); }

bool hostAXSameText(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The element's own names: title, identifier and value, sanitised, without repeats. The
// platform layer reads no description, placeholder, help or role description.
QStringList hostAXOwnLabels(const AccessibilityElement& element) {
    QStringList labels;
    for (const QString& text : {element.title, element.identifier, element.value.value_or(QString())}) {
        const QString label = HostAXSemanticExecutor::sanitize(text);
        if (!label.isEmpty() && !labels.contains(label)) labels.append(label);
    }
    return labels;
}

HostAXSemanticCandidateIdentity hostAXIdentityOf(const AccessibilityElement& element, QStringList labels) {
    return {HostAXSemanticExecutor::sanitize(element.role), std::move(labels), element.value.value_or(QString()),
            element.enabled, element.pressable};
}

}  // namespace

// Gives the front back to the application that had it, once the target took it: on
// every way out of an operation.
class HostAXSemanticExecutor::FrontmostRestore {
public:
    FrontmostRestore(const HostAXSemanticExecutor& executor, qint64 target, Nanoseconds delay)
        : m_executor(executor), m_target(target), m_original(executor.frontmostPid()), m_delay(delay) {}
    FrontmostRestore(const FrontmostRestore&) = delete;
    FrontmostRestore& operator=(const FrontmostRestore&) = delete;
    ~FrontmostRestore() {
        if (!m_original || *m_original == m_target || !m_executor.isRunning(*m_original)) return;
        if (m_executor.frontmostPid() != m_target) return;
        if (m_delay > Nanoseconds::zero()) m_executor.m_services.clock->sleep(m_delay);
        (void)m_executor.m_services.running->activate(*m_original);  // best effort: the effect is already done
    }

private:
    const HostAXSemanticExecutor& m_executor;
    qint64 m_target;
    std::optional<qint64> m_original;
    Nanoseconds m_delay;
};

HostAXSemanticExecutor::HostAXSemanticExecutor(HostAXExecutorServices services) : m_services(std::move(services)) {
    if (!m_services.clock) m_services.clock = HostAXBlockingClock::system();
}

// --- Reading the tree ---

QString HostAXSemanticExecutor::sanitize(const QString& text) { return ComputerControlText::sanitizedText(text); }

std::optional<AccessibilityWindowTree> HostAXSemanticExecutor::uniqueWindow(
    std::vector<AccessibilityWindowTree> windows, const QString& expectedTitle) {
    const QString expected = sanitize(expectedTitle);
    if (expected.isEmpty()) return std::nullopt;
    std::optional<AccessibilityWindowTree> found;
    for (AccessibilityWindowTree& window : windows) {
        if (window.root.hidden || window.minimized) continue;
        if (!hostAXSameText(sanitize(window.windowTitle), expected)) continue;
        if (found) return std::nullopt;
        found = std::move(window);
    }
    return found;
}

std::vector<const AccessibilityElement*> HostAXSemanticExecutor::mergedChildren(const AccessibilityElement& element) {
    std::vector<const AccessibilityElement*> children;
    std::set<AccessibilityElementId> taken;
    for (const AccessibilityElement& child : element.children)
        if (taken.insert(child.id).second) children.push_back(&child);
    return children;
}

QStringList HostAXSemanticExecutor::semanticLabels(const AccessibilityElement& element) {
    QStringList labels = hostAXOwnLabels(element);
    if (!labels.isEmpty()) return labels;
    struct Entry {
        const AccessibilityElement* element;
        int depth;
    };
    std::vector<Entry> stack;
    for (const AccessibilityElement* child : mergedChildren(element)) stack.push_back({child, 1});
    for (int examined = 0; !stack.empty() && examined < kMaxLabelEntries && labels.size() < kMaxDescendantLabels;
         ++examined) {
        const Entry entry = stack.back();
        stack.pop_back();
        QString label = sanitize(entry.element->title);
        if (label.isEmpty()) label = sanitize(entry.element->value.value_or(QString()));
        if (!label.isEmpty() && !labels.contains(label)) labels.append(label);
        if (entry.depth <= kMaxLabelDepth)
            for (const AccessibilityElement* child : mergedChildren(*entry.element))
                stack.push_back({child, entry.depth + 1});
    }
    if (labels.size() >= 2) labels.append(sameLabelsJoined(labels));
    return labels;
}

std::vector<HostAXSemanticExecutor::LiveCandidate> HostAXSemanticExecutor::candidates(
    const AccessibilityElement& window) {
    struct WorkItem {
        const AccessibilityElement* element;
        int depth;
    };
    std::vector<LiveCandidate> found;
    std::vector<WorkItem> stack{{&window, 0}};
    std::set<AccessibilityElementId> visited;
    while (!stack.empty()) {
        const WorkItem item = stack.back();
        stack.pop_back();
        if (int(visited.size()) >= kHostAXMaxVisited) break;
        if (!visited.insert(item.element->id).second) continue;
        const QString role = sanitize(item.element->role);
        if (!role.isEmpty() && !item.element->hidden)
            found.push_back({item.element->id, frame(*item.element),
                             hostAXIdentityOf(*item.element, semanticLabels(*item.element))});
        if (item.depth <= kMaxExpandedDepth)
            for (const AccessibilityElement* child : mergedChildren(*item.element))
                stack.push_back({child, item.depth + 1});
    }
    return found;
}

std::optional<HostAXSemanticExecutor::LiveCandidate> HostAXSemanticExecutor::uniqueCandidate(
    const HostAXSemanticControlIdentity& control, const std::vector<LiveCandidate>& candidates) {
    std::optional<LiveCandidate> match;
    for (const LiveCandidate& candidate : candidates) {
        if (!HostAXSemanticMatchPolicy::matches(control, candidate.identity)) continue;
        if (match) return std::nullopt;
        match = candidate;
    }
    return match;
}

QString HostAXSemanticExecutor::semanticState(const AccessibilityElement& window) {
    QStringList lines;
    for (const LiveCandidate& candidate : candidates(window)) {
        const HostAXSemanticCandidateIdentity& identity = candidate.identity;
        lines.append(QStringList{identity.role, identity.labels.join(QChar(0x1E)), identity.value,
                                 identity.enabled ? QStringLiteral("1") : QStringLiteral("0")}
                         .join(QChar(0x1F)));
    }
    return lines.join(QChar(u'\n'));
}

std::optional<QRect> HostAXSemanticExecutor::frame(const AccessibilityElement& element) { return element.frame; }

// --- Live reads ---

double HostAXSemanticExecutor::elapsedMilliseconds(Nanoseconds started) const {
    return double((m_services.clock->uptime() - started).count()) / 1'000'000.0;
}

bool HostAXSemanticExecutor::isRunning(qint64 pid) const {
    return pid > 0 && m_services.running && m_services.running->isAlive(pid);
}

std::optional<qint64> HostAXSemanticExecutor::frontmostPid() const {
    if (!m_services.running) return std::nullopt;
    const auto front = m_services.running->frontmostApplication();
    if (!front || !*front) return std::nullopt;
    return (*front)->pid;
}

std::optional<AccessibilityWindowTree> HostAXSemanticExecutor::uniqueWindow(qint64 pid,
                                                                            const QString& expectedTitle) const {
    if (sanitize(expectedTitle).isEmpty()) return std::nullopt;
    auto windows = m_services.accessibility->windowTrees(pid, kHostAXWindowLimits);
    if (!windows) return std::nullopt;
    return uniqueWindow(std::move(*windows), expectedTitle);
}

std::optional<AccessibilityElement> HostAXSemanticExecutor::freshlyMatching(
    const HostAXSemanticControlIdentity& control, const LiveCandidate& candidate) const {
    auto fresh = m_services.accessibility->element(candidate.element);
    if (!fresh) return std::nullopt;
    // A fresh reading comes without children: labels taken from descendants stay those
    // of the walk just made.
    QStringList labels = hostAXOwnLabels(*fresh);
    if (labels.isEmpty()) labels = candidate.identity.labels;
    if (!HostAXSemanticMatchPolicy::matches(control, hostAXIdentityOf(*fresh, std::move(labels)))) return std::nullopt;
    return std::move(*fresh);
}

// --- Pressing ---

HostAXSemanticExecutor::Result HostAXSemanticExecutor::pressSequence(
    qint64 pid, const QString& windowTitle, const std::vector<HostAXSemanticControlIdentity>& controls,
    const Token& token) const {
    const Nanoseconds started = m_services.clock->uptime();
    const auto rejected = [&](const QString& reason) { return Result::rejected(reason, elapsedMilliseconds(started)); };
    if (!m_services.accessibility || !m_services.accessibility->isTrusted()) return rejected(kHostAXNoPermission);
    const bool incomplete = pid < 1 || controls.empty() || int(controls.size()) > kHostAXMaxSequence ||
                            std::ranges::any_of(controls, [](const HostAXSemanticControlIdentity& control) {
                                return !control.enabled || control.role.isEmpty() || control.title.isEmpty();
                            });
    if (incomplete) return rejected(QStringLiteral("The bound semantic sequence is incomplete."));
    if (!isRunning(pid)) return rejected(kHostAXNotRunning);
    const FrontmostRestore restore(*this, pid, Nanoseconds::zero());
    const auto window = uniqueWindow(pid, windowTitle);
    if (!window) return rejected(QStringLiteral("The exact bound window is no longer unique."));
    // Every control must be there, once, before anything is pressed.
    const std::vector<LiveCandidate> live = candidates(window->root);
    std::optional<LiveCandidate> first;
    for (const HostAXSemanticControlIdentity& control : controls) {
        auto candidate = uniqueCandidate(control, live);
        if (!candidate) return rejected(QStringLiteral("One or more bound controls are no longer unique."));
        if (!first) first = std::move(candidate);
    }
    return pressEach(pid, windowTitle, controls, *first, token, started);
}

HostAXSemanticExecutor::Result HostAXSemanticExecutor::pressEach(
    qint64 pid, const QString& windowTitle, const std::vector<HostAXSemanticControlIdentity>& controls,
    const LiveCandidate& first, const Token& token, Nanoseconds started) const {
    QStringList pressed;
    for (size_t i = 0; i < controls.size(); ++i) {
        const HostAXSemanticControlIdentity& control = controls[i];
        const auto stop = [&](const QString& beforeAny, const QString& afterSome) {
            if (pressed.isEmpty()) return Result::rejected(beforeAny, elapsedMilliseconds(started));
            return Result::uncertain(pressed, control.title, afterSome, elapsedMilliseconds(started));
        };
        const auto cancelledStop = [&] {
            return stop(kHostAXCancelled, QStringLiteral("Request cancelled after the completed prefix."));
        };
        if (executorCancelled(token)) return cancelledStop();
        std::optional<LiveCandidate> candidate;
        if (i == 0) {
            candidate = first;
        } else {
            const auto window = uniqueWindow(pid, windowTitle);
            if (!window)
                return Result::uncertain(pressed, control.title,
                                         QStringLiteral("The exact window changed after part of the sequence."),
                                         elapsedMilliseconds(started));
            candidate = uniqueCandidate(control, candidates(window->root));
        }
        if (!candidate || !freshlyMatching(control, *candidate))
            return stop(QStringLiteral("The next bound control changed before activation."),
                        QStringLiteral("The next bound control changed after part of the sequence."));
        const auto window = uniqueWindow(pid, windowTitle);
        if (!window)
            return stop(QStringLiteral("The bound window disappeared before activation."),
                        QStringLiteral("The bound window disappeared after the completed prefix."));
        const QString before = semanticState(window->root);
        const auto press = [&] { return m_services.accessibility->press(candidate->element); };
        std::optional<std::expected<void, DesktopError>> reply;
        if (token) {
            reply = token->performIfActiveReturning(press);
            if (!reply) return cancelledStop();
        } else {
            reply = press();
        }
        if (!*reply)
            return Result::uncertain(pressed, control.title,
                                     QStringLiteral("Accessibility returned an indeterminate activation reply (%1).")
                                         .arg(int(reply->error())),
                                     elapsedMilliseconds(started));
        pressed.append(control.title);
        const auto outcome = HostAXPostPressSettler::wait(
            before,
            [&]() -> std::optional<QString> {
                const auto now = uniqueWindow(pid, windowTitle);
                if (!now) return std::nullopt;
                return semanticState(now->root);
            },
            *m_services.clock, token.get());
        if (outcome != HostAXPostPressSettler::Outcome::settled &&
            outcome != HostAXPostPressSettler::Outcome::unchanged)
            return Result::uncertain(pressed, control.title,
                                     QStringLiteral("The app did not settle after the recorded activation (%1); no "
                                                    "later control was pressed.")
                                         .arg(HostAXPostPressSettler::caseName(outcome)),
                                     elapsedMilliseconds(started));
    }
    return Result::completed(pressed, elapsedMilliseconds(started));
}

// --- Pointer click ---

std::optional<HostAXSemanticExecutor::LiveTarget> HostAXSemanticExecutor::liveTarget(
    qint64 pid, const QString& windowTitle, const HostAXSemanticControlIdentity& control) const {
    const auto window = uniqueWindow(pid, windowTitle);
    if (!window) return std::nullopt;
    const auto candidate = uniqueCandidate(control, candidates(window->root));
    if (!candidate) return std::nullopt;
    const auto fresh = freshlyMatching(control, *candidate);
    if (!fresh) return std::nullopt;
    const auto rectangle = frame(*fresh);
    if (!rectangle || rectangle->width() < kHostAXMinimumClickSide || rectangle->height() < kHostAXMinimumClickSide)
        return std::nullopt;
    return LiveTarget{candidate->element, *rectangle};
}

std::optional<QString> HostAXSemanticExecutor::bringForward(qint64 pid, const Token& token) const {
    if (frontmostPid() != pid) {
        (void)m_services.running->activate(pid);  // whether it worked is what the polls see
        const Nanoseconds activated = m_services.clock->uptime();
        while (frontmostPid() != pid && m_services.clock->uptime() - activated < kHostAXForwardTimeout) {
            if (executorCancelled(token)) return kHostAXCancelled;
            m_services.clock->sleep(kHostAXForwardPoll);
        }
    }
    if (frontmostPid() != pid) return QStringLiteral("The bound application could not be brought forward.");
    return std::nullopt;
}

std::optional<QString> HostAXSemanticExecutor::refusedHit(qint64 pid, QPoint point,
                                                          AccessibilityElementId target) const {
    // A synthetic click goes to whatever window is on top at the point, not to a process:
    // it is posted only when that window is the target's.
    const QString covered =
        QStringLiteral("Another element is at the bound control's position; the click was not posted.");
    if (!m_services.windows) return covered;
    const auto windows = m_services.windows->windows();
    if (!windows) return covered;
    const auto top = std::ranges::find_if(
        *windows, [&](const DesktopWindow& window) { return window.onScreen && window.frame.contains(point); });
    if (top == windows->end() || top->ownerPid != pid) return covered;
    const auto hit = m_services.accessibility->elementAt(point, pid);
    if (!hit || !*hit) return QStringLiteral("Nothing could be read at the bound control's position.");
    QStringList rolesBelowTarget;
    bool reachedTarget = false;
    AccessibilityElement current = **hit;
    for (int looked = 0; looked < kHostAXMaxHitClimb; ++looked) {
        if (current.id == target) {
            reachedTarget = true;
            break;
        }
        rolesBelowTarget.append(sanitize(current.role));
        if (current.parent == 0) break;
        auto parent = m_services.accessibility->element(current.parent);
        if (!parent) break;
        current = std::move(*parent);
    }
    if ((*hit)->pid != pid || !HostAXPointerClickPolicy::hitIsSafe(rolesBelowTarget, reachedTarget)) return covered;
    return std::nullopt;
}

std::optional<QString> HostAXSemanticExecutor::postClick(qint64 pid, QPoint point, const Token& token) const {
    if (!m_services.events) return kHostAXNoPointerEvent;
    std::optional<QPoint> cursor;
    if (m_services.screens) cursor = m_services.screens->pointerPosition();
    std::expected<PointerDelivery, DesktopError> pressed = std::unexpected(DesktopError::notSupported);
    const auto click = [&] {
        pressed = m_services.events->postButtonDown(point, PointerButton::left, pid);
        if (!pressed || *pressed != PointerDelivery::posted) return;
        m_services.clock->sleep(kHostAXButtonHeld);
        // A release is never refused; one that fails leaves nothing this call could mend.
        (void)m_services.events->postButtonUp(point, PointerButton::left);
    };
    if (token) {
        if (!token->performIfActive(click)) return kHostAXCancelled;
    } else {
        click();
    }
    if (!pressed) return kHostAXNoPointerEvent;
    if (*pressed == PointerDelivery::posted) m_services.clock->sleep(kHostAXAfterClick);
    // The pointer went to the point even when the window there was not the target's.
    if (cursor) (void)m_services.events->warpPointer(*cursor);  // where the user's pointer was, as best it can
    if (*pressed != PointerDelivery::posted) return kHostAXCovered;
    return std::nullopt;
}

HostAXSemanticExecutor::Result HostAXSemanticExecutor::pointerClick(qint64 pid, const QString& windowTitle,
                                                                    const HostAXSemanticControlIdentity& control,
                                                                    const Token& token) const {
    const Nanoseconds started = m_services.clock->uptime();
    const auto rejected = [&](const QString& reason) { return Result::rejected(reason, elapsedMilliseconds(started)); };
    if (!m_services.accessibility || !m_services.accessibility->isTrusted()) return rejected(kHostAXNoPermission);
    if (!isRunning(pid)) return rejected(kHostAXNotRunning);
    if (!liveTarget(pid, windowTitle, control))
        return rejected(QStringLiteral("The bound control is no longer unique and visible."));
    const FrontmostRestore restore(*this, pid, kHostAXClickRestoreDelay);
    if (const auto refused = bringForward(pid, token)) return rejected(*refused);
    const auto target = liveTarget(pid, windowTitle, control);
    if (!target) return rejected(QStringLiteral("The bound control changed while its app came forward."));
    (void)m_services.accessibility->raiseWindow(pid);  // its reply says nothing the hit test does not
    const QPoint point = target->frame.center();
    if (const auto refused = refusedHit(pid, point, target->element)) return rejected(*refused);
    if (const auto refused = postClick(pid, point, token)) return rejected(*refused);
    return Result::completed({control.title}, elapsedMilliseconds(started));
}

// --- Selection ---

std::optional<SelectedTextRange> HostAXSemanticExecutor::selectedTextRange(
    qint64 pid, const QString& windowTitle, const HostAXSemanticControlIdentity& control) const {
    if (!m_services.accessibility) return std::nullopt;
    const auto window = uniqueWindow(pid, windowTitle);
    if (!window) return std::nullopt;
    std::optional<LiveCandidate> kept;
    for (const LiveCandidate& candidate : candidates(window->root)) {
        const HostAXSemanticCandidateIdentity& identity = candidate.identity;
        const bool same =
            hostAXSameText(identity.role, control.role) &&
            std::ranges::any_of(identity.labels,
                                [&](const QString& label) { return hostAXSameText(label, control.title); }) &&
            hostAXSameText(identity.value, control.value) && identity.enabled;
        if (!same) continue;
        if (kept) return std::nullopt;
        kept = candidate;
    }
    if (!kept) return std::nullopt;
    const auto range = m_services.accessibility->selectedRange(kept->element);
    if (!range || !*range || (*range)->location < 0 || (*range)->length < 0) return std::nullopt;
    return SelectedTextRange{(*range)->location, (*range)->length};
}

}  // namespace qm::ComputerControl
