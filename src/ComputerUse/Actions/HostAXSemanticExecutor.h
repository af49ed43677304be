#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QRect>
#include <QString>
#include <QStringList>

#include "ComputerUse/Actions/HostAXBridge.h"
#include "ComputerUse/Actions/HostAXSemanticPolicy.h"
#include "Platform/AccessibilityClient.h"

namespace qm {
class DesktopEvents;
class EffectCancellationToken;
class RunningApplications;
class ScreenInfo;
class WindowServer;
}  // namespace qm

namespace qm::ComputerControl {

class HostAXBlockingClock;

// What the executor acts through: the desktop's Accessibility, its running
// applications and window list, synthetic input, the pointer's position (optional), and
// the clock it waits on.
struct HostAXExecutorServices {
    std::shared_ptr<AccessibilityClient> accessibility;
    std::shared_ptr<RunningApplications> running;
    std::shared_ptr<WindowServer> windows;
    std::shared_ptr<DesktopEvents> events;
    std::shared_ptr<HostAXBlockingClock> clock;
    std::shared_ptr<ScreenInfo> screens;
};

// Acts on another application's bound controls from this process over Accessibility.
// A control is known only by its bound identity: each operation finds it again in the
// live tree of the one window whose title matches, and refuses when the window or the
// control is missing or ambiguous. It keeps nothing between calls. Blocking: it sleeps
// and polls, so it runs off the main thread; any thread.
class HostAXSemanticExecutor {
public:
    using Result = HostAXSemanticExecutionResult;
    using Token = std::shared_ptr<EffectCancellationToken>;

    // A live element that can be named, as one walk of its window read it.
    struct LiveCandidate {
        AccessibilityElementId element = 0;
        std::optional<QRect> frame;
        HostAXSemanticCandidateIdentity identity;
    };

    explicit HostAXSemanticExecutor(HostAXExecutorServices services);

    // Presses one to eight controls in order, waiting after each until the window
    // settles. Rejected only while nothing was pressed; uncertain after any press.
    Result pressSequence(qint64 pid, const QString& windowTitle,
                         const std::vector<HostAXSemanticControlIdentity>& controls, const Token& token) const;
    // Brings the application forward and posts one left click at the control's centre when
    // nothing else lies there; completed or rejected, never uncertain.
    Result pointerClick(qint64 pid, const QString& windowTitle, const HostAXSemanticControlIdentity& control,
                        const Token& token) const;
    // The bound editor's selection (a caret has length 0) in UTF-16 units; none when
    // anything is missing or ambiguous.
    std::optional<SelectedTextRange> selectedTextRange(qint64 pid, const QString& windowTitle,
                                                       const HostAXSemanticControlIdentity& control) const;

    // The rules the operations share. Pure over what was read.
    static QString sanitize(const QString& text);
    static std::optional<AccessibilityWindowTree> uniqueWindow(std::vector<AccessibilityWindowTree> windows,
                                                               const QString& expectedTitle);
    static std::vector<const AccessibilityElement*> mergedChildren(const AccessibilityElement& element);
    static QStringList semanticLabels(const AccessibilityElement& element);
    static std::vector<LiveCandidate> candidates(const AccessibilityElement& window);
    static std::optional<LiveCandidate> uniqueCandidate(const HostAXSemanticControlIdentity& control,
                                                        const std::vector<LiveCandidate>& candidates);
    static QString semanticState(const AccessibilityElement& window);
    static std::optional<QRect> frame(const AccessibilityElement& element);

private:
    class FrontmostRestore;
    struct LiveTarget {
        AccessibilityElementId element = 0;
        QRect frame;
    };

    double elapsedMilliseconds(Nanoseconds started) const;
    bool isRunning(qint64 pid) const;
    std::optional<qint64> frontmostPid() const;
    // The one window of the application with that title, read now.
    std::optional<AccessibilityWindowTree> uniqueWindow(qint64 pid, const QString& expectedTitle) const;
    // The element read again, live, when it still is the bound control.
    std::optional<AccessibilityElement> freshlyMatching(const HostAXSemanticControlIdentity& control,
                                                        const LiveCandidate& candidate) const;
    Result pressEach(qint64 pid, const QString& windowTitle, const std::vector<HostAXSemanticControlIdentity>& controls,
                     const LiveCandidate& first, const Token& token, Nanoseconds started) const;
    std::optional<LiveTarget> liveTarget(qint64 pid, const QString& windowTitle,
                                         const HostAXSemanticControlIdentity& control) const;
    // Empty when the application came forward; else why not.
    std::optional<QString> bringForward(qint64 pid, const Token& token) const;
    std::optional<QString> refusedHit(qint64 pid, QPoint point, AccessibilityElementId target) const;
    // Down, a moment, up, aimed at the process; empty once posted, else why nothing was.
    std::optional<QString> postClick(qint64 pid, QPoint point, const Token& token) const;

    HostAXExecutorServices m_services;
};

}  // namespace qm::ComputerControl
