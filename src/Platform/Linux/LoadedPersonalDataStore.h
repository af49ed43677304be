#pragma once

#include <memory>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "Platform/PersonalDataStore.h"

namespace qm {

// The personal stores on the desktop's data server, from the module that holds its client
// (PersonalDataServer), loaded on the first call: a launch that never reads a calendar or a
// contact maps none of the data server's libraries. The module and the many libraries it
// brings load on a thread of their own, since on a busy machine that can take seconds; a call
// that waited the call bound for it answers that its store timed out, and the load goes on
// for the calls after. Should the module not load, every call answers that its store is
// unreachable (nothing sent, no commit asked for) and the loader's reason is logged once.
// Main thread.
class LoadedPersonalDataStore final : public PersonalDataStore {
public:
    explicit LoadedPersonalDataStore(QString modulePath = defaultModulePath());
    ~LoadedPersonalDataStore() override;
    LoadedPersonalDataStore(const LoadedPersonalDataStore&) = delete;
    LoadedPersonalDataStore& operator=(const LoadedPersonalDataStore&) = delete;

    // Where an installed tree keeps the module: lib/quillmere beside the program's folder.
    static QString defaultModulePath();
    // The same for a program in `programFolder`.
    static QString modulePathBeside(const QString& programFolder);
    inline static constexpr char kEntryName[] = "qm_personal_data_store";

    Answer<QList<CalendarEvent>> events(QDateTime from, QDateTime to) override;
    Answer<PersonalCreation<CalendarEvent>> createEvent(CalendarEvent event, Commit commit) override;
    Answer<PersonalCreation<Reminder>> createReminder(Reminder reminder, Commit commit) override;
    Answer<PersonalCreation<Note>> createNote(Note note, Commit commit) override;
    Answer<QList<Note>> searchNotes(QStringList words) override;
    Answer<QList<Contact>> findContacts(QString name) override;

    // Why the module could not be loaded, once a call has tried.
    std::optional<QString> failure() const { return m_failure; }

    // What the loading thread found: the module's entry, or why there is none.
    struct Loading;

private:
    // The module's store once it loaded; none when it failed or is still loading after the
    // call bound, with the answer for `store` in `refusal`.
    QCoro::Task<PersonalDataStore*> loaded(PersonalStore store, PersonalDataError& refusal);

    QString m_path;
    std::unique_ptr<PersonalDataStore> m_store;
    std::optional<QString> m_failure;
    // Shared with the loading thread, which may outlive this store.
    std::shared_ptr<Loading> m_loading;
};

}  // namespace qm
