#pragma once

#include <optional>

#include "Platform/PersonalDataStore.h"

namespace qm {

// The desktop's personal stores as plain lists a test fills and reads. Searches fold case
// and accents as the data server does; a store can be made to fail every call, to answer
// a write without its read-back, or to change what it reads back.
class InMemoryPersonalDataStore final : public PersonalDataStore {
public:
    QList<CalendarEvent> calendar;
    QList<Reminder> reminders;
    QList<Note> notes;
    QList<Contact> contacts;
    QString calendarName = QStringLiteral("Personal");
    QString taskListName = QStringLiteral("Personal");
    QString memoListName = QStringLiteral("Personal");

    // Every call answers this error (for its own store) instead.
    std::optional<PersonalDataError::Kind> failure;
    // Writes are stored but not read back.
    bool readBackFails = false;
    // Applied to an item as it is read back, to show a store that kept something else.
    std::function<void(CalendarEvent&)> alterEvent;
    std::function<void(Reminder&)> alterReminder;
    std::function<void(Note&)> alterNote;

    Answer<QList<CalendarEvent>> events(QDateTime from, QDateTime to) override;
    Answer<PersonalCreation<CalendarEvent>> createEvent(CalendarEvent event, Commit commit) override;
    Answer<PersonalCreation<Reminder>> createReminder(Reminder reminder, Commit commit) override;
    Answer<PersonalCreation<Note>> createNote(Note note, Commit commit) override;
    Answer<QList<Note>> searchNotes(QStringList words) override;
    Answer<QList<Contact>> findContacts(QString name) override;

private:
    int m_nextId = 1;
};

}  // namespace qm
