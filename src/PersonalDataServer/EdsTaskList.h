#pragma once

#include "PersonalDataServer/EdsLane.h"
#include "Platform/PersonalDataStore.h"

namespace qm {

// The desktop's default task list: a reminder written as a task due at its time, its alarm
// going off then, in the user's own time zone. Main thread; the calls on a lane of their own.
class EdsTaskList {
public:
    PersonalDataStore::Answer<PersonalCreation<Reminder>> createReminder(Reminder reminder,
                                                                         PersonalDataStore::Commit commit);

    // Ends the calls in flight and refuses the rest (see `EdsLane::stop`).
    void stop() { m_lane.stop(); }

private:
    EdsLane m_lane;
};

}  // namespace qm
