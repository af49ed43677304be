#include "PersonalDataServer/EdsPersonalDataStore.h"

#include "PersonalDataServer/EdsAddressBook.h"
#include "PersonalDataServer/EdsCalendar.h"
#include "PersonalDataServer/EdsMemoList.h"
#include "PersonalDataServer/EdsTaskList.h"

namespace qm {

EdsPersonalDataStore::EdsPersonalDataStore()
    : m_calendar(std::make_unique<EdsCalendar>()),
      m_taskList(std::make_unique<EdsTaskList>()),
      m_memoList(std::make_unique<EdsMemoList>()),
      m_addressBook(std::make_unique<EdsAddressBook>()) {}

EdsPersonalDataStore::~EdsPersonalDataStore() {
    // Every store's calls end at once; each lane then waits for its own threads.
    m_calendar->stop();
    m_taskList->stop();
    m_memoList->stop();
    m_addressBook->stop();
}

PersonalDataStore::Answer<QList<CalendarEvent>> EdsPersonalDataStore::events(QDateTime from, QDateTime to) {
    return m_calendar->events(std::move(from), std::move(to));
}

PersonalDataStore::Answer<PersonalCreation<CalendarEvent>> EdsPersonalDataStore::createEvent(CalendarEvent event,
                                                                                             Commit commit) {
    return m_calendar->createEvent(std::move(event), std::move(commit));
}

PersonalDataStore::Answer<PersonalCreation<Reminder>> EdsPersonalDataStore::createReminder(Reminder reminder,
                                                                                           Commit commit) {
    return m_taskList->createReminder(std::move(reminder), std::move(commit));
}

PersonalDataStore::Answer<PersonalCreation<Note>> EdsPersonalDataStore::createNote(Note note, Commit commit) {
    return m_memoList->createNote(std::move(note), std::move(commit));
}

PersonalDataStore::Answer<QList<Note>> EdsPersonalDataStore::searchNotes(QStringList words) {
    return m_memoList->searchNotes(std::move(words));
}

PersonalDataStore::Answer<QList<Contact>> EdsPersonalDataStore::findContacts(QString name) {
    return m_addressBook->findContacts(std::move(name));
}

}  // namespace qm
