#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qm {

// Which final plan of the voice turn carries a call, as the gate's envelope tests tell.
enum class ComputerUseFinalPlan {
    none,
    geminiSemantic,
    computerUse,
    cognitionAppDelivery,
    cognitionScreenControl,
};

// What a driver query reads of the tool call it answers for: its conversation, session
// generation and turn, its call id, how final and trustworthy its authority is, which
// final plan carries it, and the user's own words. A call without a context has all
// of these empty.
struct ComputerUseCallIdentity {
    QString conversationID;
    std::optional<qint64> sessionGeneration;
    std::optional<quint64> userIntentEpoch;
    QString callID;
    QString userIntent;
    bool authorityIsFinal = false;
    bool containsUntrustedContent = false;
    ComputerUseFinalPlan finalPlan = ComputerUseFinalPlan::none;
};

// A continuation is judged by the same call facts.
using ComputerUseContinuationAuthority = ComputerUseCallIdentity;

// One observation of an application's controls: which application (none: the frontmost
// eligible one) and window, the task it continues, whether the window's image goes to
// the voice model too, and the page of controls wanted.
struct ControlObservationRequest {
    std::optional<QString> appName;
    std::optional<QString> window;
    std::optional<QString> taskToken;
    bool includeVisual = false;
    std::optional<QString> controlQuery;
    qint64 controlOffset = 0;
};

// A pointer action asked on the image of a visual snapshot, in thousandths of its width
// and height.
struct VisualPointRequest {
    QString visualSnapshotToken;
    qint64 xPermille = 0;
    qint64 yPermille = 0;
    QString pointerAction;
    std::optional<qint64> toXPermille;
    std::optional<qint64> toYPermille;
    QStringList modifiers;
};

// Hands the target window's JPEG to the live voice conversation; false when it was not queued.
using VisionFrameHandler = std::function<bool(const QByteArray& jpeg)>;

}  // namespace qm
