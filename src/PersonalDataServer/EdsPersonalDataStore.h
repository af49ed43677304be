#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "Platform/PersonalDataStore.h"

namespace qm {

// The desktop's calendars, task lists, memo lists and address books through Evolution
// Data Server's client libraries, on the session bus. Every call first asks the bus for the
// source registry (so a server that went away is seen at once) and opens the clients it
// needs afresh; the calls are the libraries' synchronous ones, run in turn on a thread of
// their store's own that owns a GLib main context, so a calendar that hangs never holds the
// address book or the notes. Each call is cancelled once its bound has passed; a call the
// server still holds then is left to finish on its thread alone, and the store's next call
// starts on a fresh one. The calendar is asked for the day's window only: single events by a
// time-range query, repeating ones expanded here within a bounded number of steps. Events
// and reminders are written in the user's own time zone (TZID), with an alarm: a reminder
// at its time, an event `eventAlarmLead` before it starts. Main thread.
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

    struct Call;
    // One store's queue of calls and the threads that take them.
    struct Lane;

private:
    // Runs `job` on the store's thread; once the bound has passed, the call's cancellable
    // is cancelled and the answer is `timedOut` for `store`, whatever the job says later.
    template <typename T>
    Answer<T> onWorker(PersonalStore store, std::function<std::expected<T, PersonalDataError>(Call&)> job);
    // A write of `store` run as `job` on the store's thread, sent only inside `commit`;
    // `withdrawn` when the commit did not send it.
    template <typename T>
    Answer<PersonalCreation<T>> committedWrite(
        PersonalStore store, Commit commit,
        std::function<std::expected<PersonalCreation<T>, PersonalDataError>(Call&)> job);

    // One lane for each `PersonalStore`, in its order.
    std::array<std::shared_ptr<Lane>, 4> m_lanes;
};

}  // namespace qm
