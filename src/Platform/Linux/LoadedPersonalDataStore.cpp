#include "Platform/Linux/LoadedPersonalDataStore.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QLibrary>
#include <QPromise>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcPersonalDataModule, "personaldata")

namespace qm {

namespace {

using Entry = PersonalDataStore* (*)();

}  // namespace

struct LoadedPersonalDataStore::Loading {
    std::mutex mutex;
    // Under the mutex: set once the thread ended, with the entry or the loader's reason.
    bool done = false;
    Entry entry = nullptr;
    QString failure;
    // Under the mutex: the calls waiting for the load, answered when it ends.
    std::vector<std::shared_ptr<QPromise<void>>> waiting;

    void finish(Entry found, QString reason) {
        std::vector<std::shared_ptr<QPromise<void>>> answered;
        {
            const std::lock_guard lock(mutex);
            done = true;
            entry = found;
            failure = std::move(reason);
            answered.swap(waiting);
        }
        for (const auto& each : answered) each->finish();
    }
};

namespace {

// Loads the module at `path` on a thread of its own and tells `loading`.
void startLoading(const std::shared_ptr<LoadedPersonalDataStore::Loading>& loading, QString path) {
    std::thread([loading, path = std::move(path)] {
        QLibrary library(path);
        // Every symbol now: a module that cannot run fails here, not in the middle of a call.
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
        const bool present = QFileInfo(path).isFile();
        const auto entry = present && library.load()
                               ? reinterpret_cast<Entry>(library.resolve(LoadedPersonalDataStore::kEntryName))
                               : nullptr;
        // The loader's own words for a missing file name other files it tried.
        loading->finish(entry, entry     ? QString()
                               : present ? library.errorString()
                                         : path + QStringLiteral(" is missing"));
    }).detach();
}

// A future that ends when the load does or once the call bound has passed, whichever is first.
QFuture<void> loadOrBound(const std::shared_ptr<LoadedPersonalDataStore::Loading>& loading) {
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    QFuture<void> future = ended->future();
    {
        const std::lock_guard lock(loading->mutex);
        if (loading->done) {
            ended->finish();
            return future;
        }
        loading->waiting.push_back(ended);
    }
    QTimer::singleShot(PersonalDataStore::callBound, [ended] { ended->finish(); });
    return future;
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

QCoro::Task<PersonalDataStore*> LoadedPersonalDataStore::loaded(PersonalStore store, PersonalDataError& refusal) {
    if (!m_store && !m_failure) {
        if (!m_loading) {
            m_loading = std::make_shared<Loading>();
            startLoading(m_loading, m_path);
        }
        const std::shared_ptr<Loading> loading = m_loading;
        co_await loadOrBound(loading);
        {
            const std::lock_guard lock(loading->mutex);
            if (!loading->done) {
                refusal = PersonalDataError{.store = store, .kind = PersonalDataError::Kind::timedOut};
                co_return nullptr;
            }
        }
        if (!m_store && !m_failure) {
            PersonalDataStore* made = loading->entry ? loading->entry() : nullptr;
            if (made) {
                m_store.reset(made);
                qCInfo(lcPersonalDataModule, "event=module_loaded");
            } else {
                m_failure = loading->entry ? QStringLiteral("%1 made no store").arg(m_path) : loading->failure;
                qCCritical(lcPersonalDataModule, "event=module_failed path=%s error=%s", qPrintable(m_path),
                           qPrintable(*m_failure));
            }
        }
    }
    if (!m_store)
        refusal = PersonalDataError{.store = store, .kind = PersonalDataError::Kind::unreachable, .detail = *m_failure};
    co_return m_store.get();
}

PersonalDataStore::Answer<QList<CalendarEvent>> LoadedPersonalDataStore::events(QDateTime from, QDateTime to) {
    PersonalDataError refusal{};
    PersonalDataStore* store = co_await loaded(PersonalStore::calendar, refusal);
    if (!store) co_return std::unexpected(refusal);
    co_return co_await store->events(std::move(from), std::move(to));
}

PersonalDataStore::Answer<PersonalCreation<CalendarEvent>> LoadedPersonalDataStore::createEvent(CalendarEvent event,
                                                                                                Commit commit) {
    PersonalDataError refusal{};
    PersonalDataStore* store = co_await loaded(PersonalStore::calendar, refusal);
    if (!store) co_return std::unexpected(refusal);
    co_return co_await store->createEvent(std::move(event), std::move(commit));
}

PersonalDataStore::Answer<PersonalCreation<Reminder>> LoadedPersonalDataStore::createReminder(Reminder reminder,
                                                                                              Commit commit) {
    PersonalDataError refusal{};
    PersonalDataStore* store = co_await loaded(PersonalStore::taskList, refusal);
    if (!store) co_return std::unexpected(refusal);
    co_return co_await store->createReminder(std::move(reminder), std::move(commit));
}

PersonalDataStore::Answer<PersonalCreation<Note>> LoadedPersonalDataStore::createNote(Note note, Commit commit) {
    PersonalDataError refusal{};
    PersonalDataStore* store = co_await loaded(PersonalStore::memoList, refusal);
    if (!store) co_return std::unexpected(refusal);
    co_return co_await store->createNote(std::move(note), std::move(commit));
}

PersonalDataStore::Answer<QList<Note>> LoadedPersonalDataStore::searchNotes(QStringList words) {
    PersonalDataError refusal{};
    PersonalDataStore* store = co_await loaded(PersonalStore::memoList, refusal);
    if (!store) co_return std::unexpected(refusal);
    co_return co_await store->searchNotes(std::move(words));
}

PersonalDataStore::Answer<QList<Contact>> LoadedPersonalDataStore::findContacts(QString name) {
    PersonalDataError refusal{};
    PersonalDataStore* store = co_await loaded(PersonalStore::addressBook, refusal);
    if (!store) co_return std::unexpected(refusal);
    co_return co_await store->findContacts(std::move(name));
}

}  // namespace qm
