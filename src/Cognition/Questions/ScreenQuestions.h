#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Cognition/Questions/QuestionRequest.h"
#include "DispatchAuthority/ComputerControl/ComputerUseGoalEvidence.h"

namespace qm {

// Where a failed text delivery stands on screen, as the vision model saw it.
struct ScreenDeliveryGrounding {
    QString stateRawValue;
    QString seenApp;
    QString inputDescription;
    // Thousandths of the image's width or height; absent unless 0 to 1000.
    std::optional<qint64> inputLeftPermille;
    std::optional<qint64> inputTopPermille;
    std::optional<qint64> inputRightPermille;
    std::optional<qint64> inputBottomPermille;
    qint64 latencyMs = 0;
    QString model;

    friend bool operator==(const ScreenDeliveryGrounding&, const ScreenDeliveryGrounding&) = default;
};

// The independent judge's view of a computer-use goal, unjudged here.
struct ComputerUseGoalVerdict {
    bool achieved = false;
    QString confidence;
    QString evidence;

    friend bool operator==(const ComputerUseGoalVerdict&, const ComputerUseGoalVerdict&) = default;
};

// Questions that look at the screen, or at what was observed on it: grounding a
// failed delivery, yes-or-no questions about one screenshot, and the judge of a
// computer-use goal. Pure; any thread.
namespace ScreenQuestions {

// Only the newest this many observations reach the judge.
inline constexpr qsizetype goalObservations = 12;

QuestionRequest grounding(const QString& targetApp, const QString& deliveryGoal);
// State, app, description and edges; none without a "state" string.
std::optional<ScreenDeliveryGrounding> readGrounding(const QJsonObject& answer);

QString focusedInputQuestion(const QString& targetApp);
QString payloadVisibleQuestion(const QString& targetApp, const QString& deliveredText);
QuestionRequest booleanVerdict(const QString& question);
std::optional<bool> readBooleanVerdict(const QJsonObject& answer);

// The newest observations, oldest first.
QList<ComputerUseGoalEvidence> keptEvidence(const QList<ComputerUseGoalEvidence>& evidence);
// The request and its images, over the kept observations.
QuestionRequest goal(const QList<ComputerUseGoalEvidence>& evidence, const QString& originalGoal);
QList<QByteArray> goalImages(const QList<ComputerUseGoalEvidence>& evidence);
std::optional<ComputerUseGoalVerdict> readGoal(const QJsonObject& answer);

}  // namespace ScreenQuestions

}  // namespace qm
