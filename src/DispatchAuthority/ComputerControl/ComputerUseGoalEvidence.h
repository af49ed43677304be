#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace qm {

// What an independent model judges the user's original goal against.
struct ComputerUseGoalEvidence {
    QString app;
    QString window;  // the window's title
    QString semanticState;
    std::optional<QByteArray> screenshotJPEG;  // when the task needs visual evidence
    QDateTime capturedAt;

    bool operator==(const ComputerUseGoalEvidence&) const = default;
};

}  // namespace qm
