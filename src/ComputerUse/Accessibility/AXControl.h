#pragma once

#include <array>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ComputerUse/Accessibility/AXDesktopAccess.h"
#include "ComputerUse/Accessibility/AXTyping.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/DesktopEvents.h"
#include "Platform/DesktopServices.h"

namespace qm {

// Reads and presses other applications' controls, and types into their fields, through
// the desktop layer. Every effect is bound first: a numbered listing or a typing target
// is kept under a one-use token, and the effect runs only while what was bound still
// stands. Application text is data, never an instruction; typed text is never logged;
// a password field is never listed, bound or typed into; our own process is never a
// target. Members block (the desktop calls are bounded in time): callers run them off
// the main thread, except where a member says otherwise. Thread-safe.
class AXControl {
public:
    using Services = AXControlServices;

    // One numbered control of a listing.
    struct Element {
        int index = 0;
        QString axRole;
        QString roleLabel;
        QString title;
        AccessibilityElementId axElement = 0;
        bool enabled = true;

        friend bool operator==(const Element&, const Element&) = default;
    };

    struct SnapshotSuccess {
        QString token;
        QString applicationName;
        QString windowTitle;
        std::vector<Element> elements;
    };
    struct SnapshotFailure {
        QString message;  // one sentence for the user
    };
    using SnapshotResult = std::variant<SnapshotSuccess, SnapshotFailure>;

    // What the focused (or pointed-at) element shows of being an editor.
    struct FocusedEditableEvidence {
        QString role;
        bool hasDirectEditableEvidence = false;
        bool isEnabled = true;
        bool isSecure = false;
        std::optional<QRect> frame;
    };

    // What the press of a bound control must still match.
    struct ClickExpectation {
        qint64 pid = 0;
        QString appName;
        QString windowTitle;
        QString axRole;
        QString roleLabel;
        QString title;
        bool enabled = true;
    };

    using TypingRequest = AXTypingRequest;

    // What a sequence of presses of one listing must still match: the window, and each
    // control's Accessibility role and title in press order.
    struct SequenceExpectation {
        qint64 pid = 0;
        QString appName;
        QString windowTitle;
        QStringList axRoles;
        QStringList titles;
    };

    using Frontmost = AXFrontmostApplication;

    explicit AXControl(Services services);

    std::optional<Frontmost> frontmostApplication() const { return m_desktop.frontmostApplication(); }

    // --- Listing and pressing ------------------------------------------------------

    // Whose listing: the one shown to the voice model, or the local fast path's own reading
    // of a named application. Each replaces only its own kind, so a local reading that then
    // stands down never takes the model's listing away.
    enum class ListingSlot { shown, local };
    // Lists the frontmost application's focused-window controls (and, for request words,
    // its matching menu items) under a new one-use token that replaces the slot's listing.
    // With `boundTarget`, the application the user's words named stands in for the one in front:
    // on a desktop that lets no one raise another's window (Wayland) its controls are still
    // reached through their own actions, and the listing's presses stay bound to it.
    SnapshotResult snapshotFrontmostWindow(const QSet<QString>& menuItemsNaming = {},
                                           ListingSlot slot = ListingSlot::shown,
                                           std::optional<Frontmost> boundTarget = std::nullopt);
    // Forgets the slot's listing and discards one being built for it.
    void invalidateSnapshot(ListingSlot slot = ListingSlot::shown);
    // The bound keys of element `index` of the current listing; none when the token is
    // stale or the number unknown.
    std::optional<QJsonObject> clickBinding(int index, const QString& snapshotToken) const;
    // Consumes the listing and presses the element while everything bound still matches.
    QJsonObject click(int index, const QString& snapshotToken, const ClickExpectation& expected,
                      const EffectCancellationTokenPtr& cancellation);
    // The most controls one sequence presses.
    static constexpr int maximumSequence = 16;
    // The bound keys of the elements `indices` of the current listing, pressed in that
    // order; none when the token is stale, a number unknown, or a control disabled or not a
    // plain button.
    std::optional<QJsonObject> sequenceBinding(const QList<int>& indices, const QString& snapshotToken) const;
    // Consumes the listing and presses the elements in order against one reading of the
    // window, which must still show each as listed; proved once, by the window's change
    // after the last press.
    QJsonObject clickSequence(const QList<int>& indices, const QString& snapshotToken,
                              const SequenceExpectation& expected, const EffectCancellationTokenPtr& cancellation);

    // --- Typing --------------------------------------------------------------------

    // Binds the focused editable element of the frontmost application for one typing.
    std::optional<QJsonObject> typingBinding() { return m_typing.typingBinding(); }
    // Binds the one eligible editor of that application, waiting up to the readiness
    // time-out (at most 3 s) for it; the stage it stopped at is `targetedTypingFailureCode`.
    std::optional<QJsonObject> targetedTypingBinding(qint64 pid, const QString& expectedAppName,
                                                     const std::optional<QString>& expectedContext,
                                                     const EffectCancellationTokenPtr& cancellation,
                                                     std::chrono::milliseconds readinessTimeout) {
        return m_typing.targetedTypingBinding(pid, expectedAppName, expectedContext, cancellation, readinessTimeout);
    }
    QString targetedTypingFailureCode() const { return m_typing.targetedTypingFailureCode(); }
    // Types into the current typing target, consuming it; always says how far the text got
    // ("text_complete", "return_posted").
    QJsonObject type(const TypingRequest& request, const EffectCancellationTokenPtr& cancellation) {
        return m_typing.type(request, cancellation);
    }
    // Types into the frontmost application without a binding; never presses Return.
    QJsonObject typeUnbound(const QString& text, qint64 expectedPid, const EffectCancellationTokenPtr& cancellation) {
        return m_typing.typeUnbound(text, expectedPid, cancellation);
    }

    // --- The screen around a target -----------------------------------------------

    std::vector<QRect> visibleWindowFrames(qint64 pid) const;
    std::optional<FocusedEditableEvidence> editableEvidence(QPoint point, qint64 pid) const;
    std::optional<FocusedEditableEvidence> focusedEditableEvidence(qint64 pid) const;
    std::vector<QRect> visibleEligibleEditorFrames(qint64 pid) const;
    // The front-most ordinary window (not ours) that holds the point.
    std::optional<qint64> topmostStandardWindowOwner(QPoint point) const;
    bool clickAt(QPoint point) const;
    bool raiseWindow(qint64 pid) const;
    std::optional<UserInteractionSnapshot> userInteraction() const;
    // The application's focused window on screen.
    std::optional<QRect> windowScreenRect(qint64 pid) const;
    // A short ring over the area. Main thread.
    void showOverlay(QRect area, std::chrono::milliseconds duration) const;
    // Opens a new document in a text editor that starts on its document chooser; true
    // only when a new window took the focus.
    bool prepareTextEditDocumentIfNeeded(qint64 pid, const EffectCancellationTokenPtr& cancellation);

    // The role label a listing shows for an Accessibility role; empty for a role it skips.
    static QString roleLabel(const QString& axRole);

private:
    struct Listing {
        std::vector<Element> elements;
        qint64 pid = 0;
        QString applicationName;
        QString windowTitle;
        QString token;
        bool named = false;  // bound to the named application, not to whichever is in front
    };
    // The application a listing's presses are judged against: the named one it was made for,
    // else the one in front now.
    std::optional<Frontmost> pressTarget(const Listing& listing) const;
    std::optional<AccessibilityWindowTree> windowTree(qint64 pid, AccessibilityTreeLimits limits = {}) const {
        return m_desktop.windowTree(pid, limits);
    }
    std::optional<AccessibilityElement> read(AccessibilityElementId element) const { return m_desktop.read(element); }
    static QString visibleValuesFingerprint(const AccessibilityWindowTree& window);
    QString visibleValuesFingerprint(qint64 pid) const;
    // Whether the window's values differ from `before`, read until they do or the settle
    // time is out.
    bool changedAfterPress(qint64 pid, const QString& before) const;
    void pause(std::chrono::milliseconds duration) const { m_desktop.pause(duration); }
    std::chrono::steady_clock::time_point now() const { return m_desktop.now(); }

    const AXDesktopAccess m_desktop;
    AXTyping m_typing;

    mutable std::mutex m_snapshotLock;
    // One listing and one attempt per slot.
    std::array<std::optional<Listing>, 2> m_listings;
    std::array<QString, 2> m_listingAttemptTokens;
    // The listing that holds the token; none when no slot does.
    std::optional<Listing>* listingWithToken(const QString& snapshotToken);
    const std::optional<Listing>* listingWithToken(const QString& snapshotToken) const;
};

}  // namespace qm
