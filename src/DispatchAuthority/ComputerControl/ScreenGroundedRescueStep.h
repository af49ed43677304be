#pragma once

#include <optional>
#include <variant>
#include <vector>

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

// What the screen-grounded rescue does after the vision model's first look: click the
// input it proposed, ask the user one question, give up, or type into the input that
// already has the focus. Pure; any thread.
namespace qm::ScreenGroundedDeliveryPolicy {

struct RescueStep {
    // Both in global screen coordinates, origin at the top left of the main display.
    struct Click {
        QPointF point;  // the centre of the proposal
        QRectF proposal;
    };
    struct Ask {
        QString question;
        bool offersOpen = false;
    };
    struct Unavailable {
        QString reason;
    };
    struct TypeNow {};

    std::variant<Click, Ask, Unavailable, TypeNow> value;
};

struct RescueStepInputs {
    // The verdict's state as the model wrote it, and the input's edges in thousandths
    // of the image.
    QString stateRawValue;
    std::optional<qint64> leftPermille;
    std::optional<qint64> topPermille;
    std::optional<qint64> rightPermille;
    std::optional<qint64> bottomPermille;
    // The screen area the image covers.
    QRect displayFrame;
    bool targetIsFrontmost = false;
    // The target's visible windows, read after the verdict.
    std::vector<QRect> targetWindows;
    QString appName;
};

// The first rule that applies decides.
RescueStep rescueStep(const RescueStepInputs& inputs);

// "I read your screen and can't see <app> anywhere. …", with the name sanitised.
QString spokenNotVisibleQuestion(const QString& targetApp);

}  // namespace qm::ScreenGroundedDeliveryPolicy
