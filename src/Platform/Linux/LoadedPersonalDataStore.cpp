#include "Platform/Linux/LoadedPersonalDataStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcPersonalDataModule, "personaldata")

namespace qm {

namespace {

using Entry = PersonalDataStore* (*)();

template <typename T>
PersonalDataStore::Answer<T> unreachable(PersonalStore store, QString detail) {
    co_return std::unexpected(
        PersonalDataError{.store = store, .kind = PersonalDataError::Kind::unreachable, .detail = std::move(detail)});
}

}  // namespace

LoadedPersonalDataStore::LoadedPersonalDataStore(QString modulePath) : m_path(std::move(modulePath)) {}

// The module stays loaded (its store's threads may still be finishing a call the server held).
LoadedPersonalDataStore::~LoadedPersonalDataStore() = default;

QString LoadedPersonalDataStore::defaultModulePath() {
    return modulePathBeside(QCoreApplication::applicationDirPath());
}

QString LoadedPersonalDataStore::modulePathBeside(const QString& programFolder) {
    return QDir::cleanPath(programFolder + QStringLiteral("/../lib/quillmere/libqmPersonalDataServer.so"));
}

PersonalDataStore* LoadedPersonalDataStore::loaded() {
    if (m_store || m_failure) return m_store.get();
    QLibrary library(m_path);
    // Every symbol now: a module that cannot run fails here, not in the middle of a call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    const bool present = QFileInfo(m_path).isFile();
    const auto entry = present && library.load() ? reinterpret_cast<Entry>(library.resolve(kEntryName)) : nullptr;
    if (!entry) {
        // The loader's own words for a missing file name other files it tried.
        m_failure = present ? library.errorString() : m_path + QStringLiteral(" is missing");
        qCCritical(lcPersonalDataModule, "event=module_failed path=%s error=%s", qPrintable(m_path),
                   qPrintable(*m_failure));
        return nullptr;
    }
    m_store.reset(entry());
    qCInfo(lcPersonalDataModule, "event=module_loaded");
    return m_store.get();
}

PersonalDataStore::Answer<QList<CalendarEvent>> LoadedPersonalDataStore::events(QDateTime from, QDateTime to) {
    if (PersonalDataStore* store = loaded()) return store->events(std::move(from), std::move(to));
    return unreachable<QList<CalendarEvent>>(PersonalStore::calendar, *m_failure);
}

PersonalDataStore::Answer<PersonalCreation<CalendarEvent>> LoadedPersonalDataStore::createEvent(CalendarEvent event,
                                                                                                Commit commit) {
    if (PersonalDataStore* store = loaded()) return store->createEvent(std::move(event), std::move(commit));
    return unreachable<PersonalCreation<CalendarEvent>>(PersonalStore::calendar, *m_failure);
}

PersonalDataStore::Answer<PersonalCreation<Reminder>> LoadedPersonalDataStore::createReminder(Reminder reminder,
                                                                                              Commit commit) {
    if (PersonalDataStore* store = loaded()) return store->createReminder(std::move(reminder), std::move(commit));
    return unreachable<PersonalCreation<Reminder>>(PersonalStore::taskList, *m_failure);
}

PersonalDataStore::Answer<PersonalCreation<Note>> LoadedPersonalDataStore::createNote(Note note, Commit commit) {
    if (PersonalDataStore* store = loaded()) return store->createNote(std::move(note), std::move(commit));
    return unreachable<PersonalCreation<Note>>(PersonalStore::memoList, *m_failure);
}

PersonalDataStore::Answer<QList<Note>> LoadedPersonalDataStore::searchNotes(QStringList words) {
    if (PersonalDataStore* store = loaded()) return store->searchNotes(std::move(words));
    return unreachable<QList<Note>>(PersonalStore::memoList, *m_failure);
}

PersonalDataStore::Answer<QList<Contact>> LoadedPersonalDataStore::findContacts(QString name) {
    if (PersonalDataStore* store = loaded()) return store->findContacts(std::move(name));
    return unreachable<QList<Contact>>(PersonalStore::addressBook, *m_failure);
}

}  // namespace qm
