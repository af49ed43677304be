#pragma once

#include "PersonalDataServer/EdsLane.h"
#include "Platform/PersonalDataStore.h"

namespace qm {

// The desktop's calendars: the day's window read from every enabled calendar (single events
// by a time-range query, repeating ones expanded here within a bounded number of steps) and
// events written to the default calendar in the user's own time zone (TZID), with an alarm
// `EdsPersonalDataStore::eventAlarmLead` before they start. Main thread; the calls on a lane of their own.
class EdsCalendar {
public:
    PersonalDataStore::Answer<QList<CalendarEvent>> events(QDateTime from, QDateTime to);
    PersonalDataStore::Answer<PersonalCreation<CalendarEvent>> createEvent(CalendarEvent event,
                                                                           PersonalDataStore::Commit commit);

    // Ends the calls in flight and refuses the rest (see `EdsLane::stop`).
    void stop() { m_lane.stop(); }

private:
    EdsLane m_lane;
};

}  // namespace qm
