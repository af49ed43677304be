#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <QJsonObject>
#include <QString>

#include "ComputerUse/Accessibility/AXDesktopAccess.h"
#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

// What typing into a bound field must still match, and how.
struct AXTypingRequest {
    QString text;
    bool pressReturn = false;
    QString bindingToken;
    qint64 expectedPid = 0;
    QString expectedAppName;
    QString expectedWindowTitle;
    QString expectedRole;
    std::optional<QString> expectedContext;
    bool requireInitiallyEmpty = false;
    bool planSubmissionWhenReadable = false;
    bool allowExactRepeat = false;
};

// Types into other applications' fields. A typing target is bound first under a one-use
// token and typed into only while it still stands; the recent typings it keeps refuse the
// same text typed twice. Typed text is never logged; a password field is never bound or
// typed into. Members block on the desktop calls. Thread-safe.
class AXTyping {
public:
    explicit AXTyping(AXDesktopAccess desktop);

    // Binds the focused editable element of the frontmost application for one typing.
    std::optional<QJsonObject> typingBinding();
    // Binds the one eligible editor of that application, waiting up to the readiness
    // time-out (at most 3 s) for it; the stage it stopped at is `targetedTypingFailureCode`.
    std::optional<QJsonObject> targetedTypingBinding(qint64 pid, const QString& expectedAppName,
                                                     const std::optional<QString>& expectedContext,
                                                     const EffectCancellationTokenPtr& cancellation,
                                                     std::chrono::milliseconds readinessTimeout);
    QString targetedTypingFailureCode() const;
    // Types into the current typing target, consuming it; always says how far the text got
    // ("text_complete", "return_posted").
    QJsonObject type(const AXTypingRequest& request, const EffectCancellationTokenPtr& cancellation);
    // Types into the frontmost application without a binding; never presses Return.
    QJsonObject typeUnbound(const QString& text, qint64 expectedPid, const EffectCancellationTokenPtr& cancellation);

private:
    using Frontmost = AXFrontmostApplication;
    using TypingRequest = AXTypingRequest;

    struct TypingTarget {
        QString token;
        qint64 pid = 0;
        QString applicationName;
        QString windowTitle;
        QString role;
        AccessibilityElementId element = 0;
        std::optional<QString> context;
    };
    struct TypingEffect {
        QString fingerprint;
        QString text;
        bool submitted = false;
        std::chrono::steady_clock::time_point at;
    };
    // What the editor holds before a prompt that must start from an empty box.
    struct DraftPlan {
        QString setAside;  // an earlier draft, cleared to be put back after the send
        bool replaceWhole = false;
        bool holdsMessage = false;
    };

    bool typingTargetStillStands(const TypingTarget& target) const;
    std::variant<TypingTarget, QString> tryTargetedBinding(qint64 pid, const QString& expectedAppName,
                                                           const std::optional<QString>& expectedContext,
                                                           const QString& attempt);
    QJsonObject typeInto(const TypingTarget& target, const TypingRequest& request,
                         const EffectCancellationTokenPtr& cancellation);
    static QString typingFingerprint(const TypingTarget& target, const QString& text);
    std::optional<QJsonObject> recentRepeat(const QString& fingerprint, const TypingRequest& request,
                                            const std::optional<QString>& before);
    static std::optional<QJsonObject> lineBreakRefusal(const QString& text, const AccessibilityElement& editor);
    std::variant<DraftPlan, QJsonObject> planDraft(const TypingTarget& target, const TypingRequest& request,
                                                   const AccessibilityElement& editor);
    // Writes the text; a result with a status when it ended there.
    QJsonObject insert(const TypingTarget& target, const TypingRequest& request, const DraftPlan& draft,
                       const QString& expected, const EffectCancellationTokenPtr& cancellation);
    static QJsonObject withDraftKept(QJsonObject result, const DraftPlan& draft);
    QJsonObject pressReturn(const TypingTarget& target, const EffectCancellationTokenPtr& cancellation,
                            QJsonObject result);
    void rememberTypingEffect(TypingEffect effect);
    std::optional<TypingEffect> recentTypingEffect(const QString& fingerprint);

    std::optional<Frontmost> frontmostApplication() const { return m_desktop.frontmostApplication(); }
    std::optional<AccessibilityWindowTree> windowTree(qint64 pid, AccessibilityTreeLimits limits = {}) const {
        return m_desktop.windowTree(pid, limits);
    }
    std::optional<AccessibilityElement> read(AccessibilityElementId element) const { return m_desktop.read(element); }
    void pause(std::chrono::milliseconds duration) const { m_desktop.pause(duration); }
    std::chrono::steady_clock::time_point now() const { return m_desktop.now(); }

    const AXDesktopAccess m_desktop;

    mutable std::mutex m_typingLock;
    std::optional<TypingTarget> m_typingTarget;
    QString m_typingAttemptToken;
    QString m_targetedTypingFailureCode;
    std::vector<TypingEffect> m_recentTypingEffects;
};

}  // namespace qm
