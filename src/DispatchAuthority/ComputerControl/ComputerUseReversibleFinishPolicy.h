#pragma once

#include <QList>
#include <QSet>
#include <QString>

// Whether the fast planner may declare a goal complete by itself: only after steps that
// can be undone or leave nothing lasting, none of them pressing a consequential control.
// Pure.
namespace qm::ComputerUseReversibleFinishPolicy {

struct Step {
    int step = 0;
    QString action;   // one of the workflow's receipt actions
    QString outcome;  // a pressed control's outcome names the controls, split by " → "
};

const QSet<QString>& reversibleActions();

bool plannerMayFinish(const QList<Step>& steps);

}  // namespace qm::ComputerUseReversibleFinishPolicy
