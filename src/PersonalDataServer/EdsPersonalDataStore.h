#pragma once

#include <chrono>
#include <memory>

#include "Platform/PersonalDataStore.h"

namespace qm {

class EdsAddressBook;
class EdsCalendar;
class EdsMemoList;
class EdsTaskList;

// The desktop's calendars, task lists, memo lists and address books through Evolution
// Data Server's client libraries, on the session bus. Every call first asks the bus for the
// source registry (so a server that went away is seen at once) and opens the clients it
// needs afresh; the calls are the libraries' synchronous ones, run in turn on a lane of
// their store's own (`EdsLane`), so a calendar that hangs never holds the address book or
// the notes. Each store is read and written by its own part: `EdsCalendar`, `EdsTaskList`,
// `EdsMemoList`, `EdsAddressBook`. Main thread.
class EdsPersonalDataStore final : public PersonalDataStore {
public:
    // The alarm an event is written with: Evolution's own default lead when it reminds.
    static constexpr std::chrono::minutes eventAlarmLead{15};

    EdsPersonalDataStore();
    ~EdsPersonalDataStore() override;
    EdsPersonalDataStore(const EdsPersonalDataStore&) = delete;
    EdsPersonalDataStore& operator=(const EdsPersonalDataStore&) = delete;

    Answer<QList<CalendarEvent>> events(QDateTime from, QDateTime to) override;
    Answer<PersonalCreation<CalendarEvent>> createEvent(CalendarEvent event, Commit commit) override;
    Answer<PersonalCreation<Reminder>> createReminder(Reminder reminder, Commit commit) override;
    Answer<PersonalCreation<Note>> createNote(Note note, Commit commit) override;
    Answer<QList<Note>> searchNotes(QStringList words) override;
    Answer<QList<Contact>> findContacts(QString name) override;

private:
    std::unique_ptr<EdsCalendar> m_calendar;
    std::unique_ptr<EdsTaskList> m_taskList;
    std::unique_ptr<EdsMemoList> m_memoList;
    std::unique_ptr<EdsAddressBook> m_addressBook;
};

}  // namespace qm
