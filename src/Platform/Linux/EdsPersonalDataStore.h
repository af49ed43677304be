#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/PersonalDataStore.h"

typedef struct _GCancellable GCancellable;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _ESourceRegistry ESourceRegistry;

namespace qm {

// The desktop's calendars, task lists, memo lists and address books through Evolution
// Data Server's client libraries, on the session bus. Every call first asks the bus for the
// source registry (so a server that went away is seen at once) and opens the clients it
// needs afresh; the calls are the libraries' synchronous ones, run in turn on a thread of
// this store's own that owns a GLib main context, and each is cancelled once its bound
// has passed. Events are written with UTC times, all-day ones as dates. Main thread.
class EdsPersonalDataStore final : public PersonalDataStore {
public:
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
    // Posts `work` to the store's thread; any thread.
    void post(std::function<void()> work);

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    // Made and used on the store's thread only.
    ESourceRegistry* m_registry = nullptr;
    std::atomic<bool> m_stopping = false;
    // The cancellable of the call the store's thread runs; held while it runs.
    std::mutex m_runningMutex;
    GCancellable* m_running = nullptr;
    std::thread m_thread;
};

}  // namespace qm
