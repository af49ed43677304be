#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include "PersonalDataServer/EdsCall.h"
#include "Platform/PersonalDataStore.h"

namespace qm {

// The call's shared state between the lane's thread, the bound's timer and the awaiting
// task: whichever settles first answers.
template <typename T>
struct EdsPendingCall {
    QPromise<std::expected<T, PersonalDataError>> promise;
    EdsCall call;
    PersonalStore store = PersonalStore::calendar;
    std::atomic<bool> settled = false;

    EdsPendingCall() { call.cancellable = g_cancellable_new(); }
    ~EdsPendingCall() {
        // A call dropped unanswered at shutdown still ends its future.
        settle(
            std::unexpected(PersonalDataError{store, PersonalDataError::Kind::unreachable, call.writeSent.load(), {}}));
        g_object_unref(call.cancellable);
    }
    EdsPendingCall(const EdsPendingCall&) = delete;
    EdsPendingCall& operator=(const EdsPendingCall&) = delete;

    void settle(std::expected<T, PersonalDataError> answer) {
        if (settled.exchange(true)) return;
        promise.addResult(std::move(answer));
        promise.finish();
    }
};

// One personal store's queue of calls and the threads that take them, in turn, each with a
// GLib main context and a registry of its own. Each call is cancelled once its bound has
// passed; a call the server still holds then is left to finish on its thread alone, and the
// lane's next call starts on a fresh one. Main thread.
class EdsLane {
public:
    EdsLane();
    // Stops, and waits up to the call bound for its threads.
    ~EdsLane();
    EdsLane(const EdsLane&) = delete;
    EdsLane& operator=(const EdsLane&) = delete;

    // Nothing waits for an answer any more: the calls in flight end now, the queued ones at
    // once, and later ones are refused.
    void stop();

    // Runs `job` on the lane's thread; once the bound has passed, the call's cancellable is
    // cancelled and the answer is `timedOut` for `store`, whatever the job says later.
    template <typename T>
    PersonalDataStore::Answer<T> run(PersonalStore store,
                                     std::function<std::expected<T, PersonalDataError>(EdsCall&)> job);
    // A write of `store` run as `job` on the lane's thread, sent only inside `commit`;
    // `withdrawn` when the commit did not send it.
    template <typename T>
    PersonalDataStore::Answer<PersonalCreation<T>> write(
        PersonalStore store, PersonalDataStore::Commit commit,
        std::function<std::expected<PersonalCreation<T>, PersonalDataError>(EdsCall&)> job);

    // The queue, its threads and what they run, shared with the threads.
    struct Queue;

private:
    // Queues a call: `serve` runs on a lane thread with that thread's registry slot; `refuse`
    // answers it when the lane stopped first.
    void submit(GCancellable* cancellable, std::function<void(ESourceRegistry*& registry)> serve,
                std::function<void()> refuse);
    // The call holding `cancellable` overran: its thread is left to it, and a fresh one takes
    // the calls queued behind it.
    static void abandon(const std::shared_ptr<Queue>& queue, GCancellable* cancellable);

    std::shared_ptr<Queue> m_queue;
    // The threads to wait for once stopped.
    std::vector<std::future<void>> m_ending;
};

template <typename T>
PersonalDataStore::Answer<T> EdsLane::run(PersonalStore store,
                                          std::function<std::expected<T, PersonalDataError>(EdsCall&)> job) {
    auto pending = std::make_shared<EdsPendingCall<T>>();
    pending->store = store;
    pending->promise.start();
    QFuture<std::expected<T, PersonalDataError>> future = pending->promise.future();
    const auto refuse = [pending] {
        pending->settle(std::unexpected(PersonalDataError{pending->store, PersonalDataError::Kind::unreachable}));
    };
    const auto serve = [pending, job = std::move(job)](ESourceRegistry*& registry) {
        if (pending->settled.load()) return;
        if (auto absent = registryPresence(pending->store, pending->call)) {
            pending->settle(std::unexpected(*absent));
            return;
        }
        // Made once a thread: the registry follows its bus name, so a server that restarts is
        // seen again.
        if (!registry) {
            ErrorRef error;
            registry = e_source_registry_new_sync(pending->call.cancellable, error.out());
            if (!registry) {
                pending->settle(std::unexpected(
                    errorFor(pending->store, pending->call, error, PersonalDataError::Kind::unreachable)));
                return;
            }
        }
        pending->call.registry = registry;
        qCInfo(lcPersonalData, "event=call_started store=%s", qUtf8Printable(storeNoun(pending->store)));
        pending->settle(job(pending->call));
    };
    submit(pending->call.cancellable, serve, refuse);
    QTimer::singleShot(PersonalDataStore::callBound, [pending, queue = m_queue] {
        g_cancellable_cancel(pending->call.cancellable);
        pending->settle(std::unexpected(
            PersonalDataError{pending->store, PersonalDataError::Kind::timedOut, pending->call.writeSent.load(), {}}));
        abandon(queue, pending->call.cancellable);
    });
    auto answer = co_await future;
    if (!answer)
        qCInfo(lcPersonalData, "event=call_failed store=%s kind=%d error_chars=%lld", qUtf8Printable(storeNoun(store)),
               int(answer.error().kind), qint64(answer.error().detail.size()));
    co_return answer;
}

template <typename T>
PersonalDataStore::Answer<PersonalCreation<T>> EdsLane::write(
    PersonalStore store, PersonalDataStore::Commit commit,
    std::function<std::expected<PersonalCreation<T>, PersonalDataError>(EdsCall&)> job) {
    std::optional<PersonalDataStore::Answer<PersonalCreation<T>>> running;
    const bool sent = commit([&] { running.emplace(run<PersonalCreation<T>>(store, std::move(job))); });
    if (!sent) co_return std::unexpected(PersonalDataError{store, PersonalDataError::Kind::withdrawn});
    co_return co_await *running;
}

}  // namespace qm
