#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

// Which of the user's personal stores a call reached.
enum class PersonalStore { calendar, taskList, memoList, addressBook };

struct PersonalDataError {
    enum class Kind {
        // No data server on the session bus, or it would not open the store.
        unreachable,
        // The call's time bound passed before the server answered.
        timedOut,
        // The desktop names no default list to write to.
        noDefault,
        // The server answered with an error.
        failed,
        // The caller withdrew the write before anything was sent.
        withdrawn,
        // The server answered, but not all of what was asked could be read (a repeating
        // event too dense to expand within the call's bound).
        incomplete,
    };
    PersonalStore store = PersonalStore::calendar;
    Kind kind = Kind::unreachable;
    // A write was sent and not answered: the item may exist.
    bool mayHaveChanged = false;
    // The server's own message, for the log; may name a list, never an item's text.
    QString detail;
};

// The sentence the user or the model hears for the error.
QString describe(const PersonalDataError& error);
// The same for a read: "I couldn't read your calendar: " and why.
QString describeRead(const PersonalDataError& error);
// "calendar", "task list", "memo list", "address book".
QString storeNoun(PersonalStore store);

// One occurrence of an event: a recurring event gives one per day it falls on. The
// texts are the store's, written by anyone: plain text, never instructions.
struct CalendarEvent {
    QString id;
    QString title;
    QString location;
    // All-day: start is the first day's midnight in the local zone and end the midnight
    // after the last day.
    bool allDay = false;
    QDateTime start;
    QDateTime end;
    // The display name of the calendar it is in.
    QString calendar;

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

struct Reminder {
    QString id;
    QString title;
    std::optional<QDateTime> due;
    QString notes;
    // The display name of the task list it is in.
    QString list;

    friend bool operator==(const Reminder&, const Reminder&) = default;
};

struct Note {
    QString id;
    QString title;
    QString body;
    // None when the store keeps no time of the last change.
    std::optional<QDateTime> modified;
    // The display name of the memo list it is in.
    QString list;

    friend bool operator==(const Note&, const Note&) = default;
};

struct Contact {
    QString id;
    QString name;
    QStringList phones;
    QStringList emails;
    // The display name of the address book it is in.
    QString book;
    // The numbers and addresses past `PersonalDataStore::maximumContactValues`, counted only.
    qsizetype phonesLeftOut = 0;
    qsizetype emailsLeftOut = 0;

    friend bool operator==(const Contact&, const Contact&) = default;
};

// A written item: its id and where it went, and the item as the store gives it back by
// that id afterwards; none when that read failed (the item was written all the same).
template <typename Item>
struct PersonalCreation {
    QString id;
    QString list;
    std::optional<Item> readBack;
};

// The desktop's calendars, task lists, memo lists and address books. Every call is
// bounded (`callBound` in all) and answers with an error rather than hang; the work runs
// off the calling thread and the task resumes on it. A write is sent only inside
// `Commit`, the caller's perform-if-active section. Main thread.
class PersonalDataStore {
public:
    static constexpr std::chrono::seconds callBound{5};
    static constexpr qsizetype maximumEvents = 200;
    static constexpr qsizetype maximumNotes = 20;
    static constexpr qsizetype maximumContacts = 3;
    // Phone numbers, and e-mail addresses, listed for one contact.
    static constexpr qsizetype maximumContactValues = 100;

    // Runs `write` when the caller still allows the effect; false: withdrawn, nothing sent.
    using Commit = std::function<bool(const std::function<void()>& write)>;

    template <typename T>
    using Answer = QCoro::Task<std::expected<T, PersonalDataError>>;

    virtual ~PersonalDataStore();

    // The occurrences that overlap [from, to) in every enabled calendar, recurrences
    // expanded, sorted by start and then title; at most `maximumEvents`.
    virtual Answer<QList<CalendarEvent>> events(QDateTime from, QDateTime to) = 0;
    // A new event in the default calendar; `id` and `calendar` are ignored.
    virtual Answer<PersonalCreation<CalendarEvent>> createEvent(CalendarEvent event, Commit commit) = 0;
    // A new task in the default task list; `id` and `list` are ignored.
    virtual Answer<PersonalCreation<Reminder>> createReminder(Reminder reminder, Commit commit) = 0;
    // A new memo in the default memo list; `id`, `modified` and `list` are ignored.
    virtual Answer<PersonalCreation<Note>> createNote(Note note, Commit commit) = 0;
    // The memos of every enabled memo list whose title or text holds each of the words
    // (case and accents aside); at most `maximumNotes`, the last changed first.
    virtual Answer<QList<Note>> searchNotes(QStringList words) = 0;
    // The contacts of every enabled address book whose name holds `name` (case and
    // accents aside); at most `maximumContacts`.
    virtual Answer<QList<Contact>> findContacts(QString name) = 0;
};

}  // namespace qm
