#include "PlatformFakes/InMemoryPersonalDataStore.h"

#include <algorithm>

namespace qm {

namespace {
namespace inMemoryPersonalData {

// Lower case without marks: "Zoë" reads as "zoe".
QString folded(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) result.append(c);
    return result.toCaseFolded();
}

bool holds(const QString& haystack, const QString& needle) { return folded(haystack).contains(folded(needle)); }

}  // namespace inMemoryPersonalData
}  // namespace

PersonalDataStore::Answer<QList<CalendarEvent>> InMemoryPersonalDataStore::events(QDateTime from, QDateTime to) {
    if (failure) co_return std::unexpected(PersonalDataError{PersonalStore::calendar, *failure});
    QList<CalendarEvent> found;
    for (const CalendarEvent& event : std::as_const(calendar))
        if (event.start < to && event.end > from) found.append(event);
    std::ranges::stable_sort(found, [](const CalendarEvent& a, const CalendarEvent& b) {
        return a.start != b.start ? a.start < b.start : a.title < b.title;
    });
    if (found.size() > maximumEvents) found.resize(maximumEvents);
    co_return found;
}

PersonalDataStore::Answer<PersonalCreation<CalendarEvent>> InMemoryPersonalDataStore::createEvent(CalendarEvent event,
                                                                                                  Commit commit) {
    if (failure) co_return std::unexpected(PersonalDataError{PersonalStore::calendar, *failure});
    if (!commit([] {}))
        co_return std::unexpected(PersonalDataError{PersonalStore::calendar, PersonalDataError::Kind::withdrawn});
    event.id = QStringLiteral("event-%1").arg(m_nextId++);
    event.calendar = calendarName;
    calendar.append(event);
    PersonalCreation<CalendarEvent> created{event.id, calendarName, std::nullopt};
    if (!readBackFails) {
        if (alterEvent) alterEvent(event);
        created.readBack = event;
    }
    co_return created;
}

PersonalDataStore::Answer<PersonalCreation<Reminder>> InMemoryPersonalDataStore::createReminder(Reminder reminder,
                                                                                                Commit commit) {
    if (failure) co_return std::unexpected(PersonalDataError{PersonalStore::taskList, *failure});
    if (!commit([] {}))
        co_return std::unexpected(PersonalDataError{PersonalStore::taskList, PersonalDataError::Kind::withdrawn});
    reminder.id = QStringLiteral("task-%1").arg(m_nextId++);
    reminder.list = taskListName;
    reminders.append(reminder);
    PersonalCreation<Reminder> created{reminder.id, taskListName, std::nullopt};
    if (!readBackFails) {
        if (alterReminder) alterReminder(reminder);
        created.readBack = reminder;
    }
    co_return created;
}

PersonalDataStore::Answer<PersonalCreation<Note>> InMemoryPersonalDataStore::createNote(Note note, Commit commit) {
    if (failure) co_return std::unexpected(PersonalDataError{PersonalStore::memoList, *failure});
    if (!commit([] {}))
        co_return std::unexpected(PersonalDataError{PersonalStore::memoList, PersonalDataError::Kind::withdrawn});
    note.id = QStringLiteral("memo-%1").arg(m_nextId++);
    note.list = memoListName;
    notes.append(note);
    PersonalCreation<Note> created{note.id, memoListName, std::nullopt};
    if (!readBackFails) {
        if (alterNote) alterNote(note);
        created.readBack = note;
    }
    co_return created;
}

PersonalDataStore::Answer<QList<Note>> InMemoryPersonalDataStore::searchNotes(QStringList words) {
    using inMemoryPersonalData::holds;
    if (failure) co_return std::unexpected(PersonalDataError{PersonalStore::memoList, *failure});
    QList<Note> found;
    for (const Note& note : std::as_const(notes)) {
        const bool all = std::ranges::all_of(
            words, [&](const QString& word) { return holds(note.title, word) || holds(note.body, word); });
        if (all && found.size() < maximumNotes) found.append(note);
    }
    co_return found;
}

PersonalDataStore::Answer<QList<Contact>> InMemoryPersonalDataStore::findContacts(QString name) {
    if (failure) co_return std::unexpected(PersonalDataError{PersonalStore::addressBook, *failure});
    QList<Contact> found;
    for (const Contact& contact : std::as_const(contacts))
        if (inMemoryPersonalData::holds(contact.name, name) && found.size() < maximumContacts) found.append(contact);
    co_return found;
}

}  // namespace qm
