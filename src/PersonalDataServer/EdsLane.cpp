#include "PersonalDataServer/EdsLane.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

namespace {
namespace edsLane {

// A thread that takes its lane's calls one at a time, with a main context and a registry
// of its own.
struct Worker {
    GMainContext* context = g_main_context_new();
    // The worker's thread only.
    ESourceRegistry* registry = nullptr;
    // Under the lane's mutex: the call it runs, and whether it was left to that call.
    GCancellable* running = nullptr;
    bool abandoned = false;
    std::promise<void> ended;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { g_main_context_unref(context); }
};

struct Job {
    // The call's own, held by `run` and `refuse`.
    GCancellable* cancellable = nullptr;
    std::function<void(ESourceRegistry*& registry)> run;
    // Answers the call unreachable: the store went before the call ran.
    std::function<void()> refuse;
};

}  // namespace edsLane
}  // namespace

struct EdsLane::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<edsLane::Job> jobs;
    std::vector<std::shared_ptr<edsLane::Worker>> workers;
    bool stopping = false;

    // A new worker on `lane`; under its mutex.
    static void addWorker(const std::shared_ptr<Queue>& lane) {
        auto worker = std::make_shared<edsLane::Worker>();
        lane->workers.push_back(worker);
        std::thread([lane, worker] { lane->serve(*worker); }).detach();
    }

    void serve(edsLane::Worker& worker) {
        // The clients made here take this context as their own, never the main thread's.
        g_main_context_push_thread_default(worker.context);
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || worker.abandoned || !jobs.empty(); });
            if (stopping || worker.abandoned) break;
            edsLane::Job job = std::move(jobs.front());
            jobs.pop_front();
            worker.running = job.cancellable;
            lock.unlock();
            job.run(worker.registry);
            job = {};
            // What the clients queued on the context meanwhile.
            while (g_main_context_iteration(worker.context, FALSE)) {}
            lock.lock();
            worker.running = nullptr;
        }
        std::erase_if(workers, [&](const auto& each) { return each.get() == &worker; });
        lock.unlock();
        if (worker.registry) g_object_unref(worker.registry);
        worker.registry = nullptr;
        g_main_context_pop_thread_default(worker.context);
        worker.ended.set_value();
    }

    // The call holding `cancellable` overran: its worker is left to it, and a fresh one
    // takes the calls queued behind it.
    static void abandon(const std::shared_ptr<Queue>& lane, GCancellable* cancellable) {
        const std::lock_guard lock(lane->mutex);
        if (lane->stopping) return;
        for (const auto& worker : lane->workers) {
            if (worker->running != cancellable || worker->abandoned) continue;
            worker->abandoned = true;
            qCWarning(lcPersonalData, "event=call_abandoned");
            addWorker(lane);
            return;
        }
    }
};

EdsLane::EdsLane() : m_queue(std::make_shared<Queue>()) {
    const std::lock_guard lock(m_queue->mutex);
    Queue::addWorker(m_queue);
}

void EdsLane::stop() {
    std::deque<edsLane::Job> queued;
    {
        const std::lock_guard lock(m_queue->mutex);
        if (m_queue->stopping) return;
        m_queue->stopping = true;
        queued.swap(m_queue->jobs);
        // Taken with the stop, before any thread can leave: each is waited for at the end.
        for (const auto& worker : m_queue->workers) {
            if (worker->running) g_cancellable_cancel(worker->running);
            if (!worker->abandoned) m_ending.push_back(worker->ended.get_future());
        }
    }
    m_queue->wake.notify_all();
    for (edsLane::Job& job : queued) job.refuse();
}

EdsLane::~EdsLane() {
    stop();
    // A thread whose call ignores its cancellable is left to end by itself, as an abandoned
    // one is.
    for (std::future<void>& worker : m_ending) worker.wait_for(PersonalDataStore::callBound);
}

void EdsLane::submit(GCancellable* cancellable, std::function<void(ESourceRegistry*& registry)> serve,
                     std::function<void()> refuse) {
    edsLane::Job queued{cancellable, std::move(serve), std::move(refuse)};
    {
        const std::lock_guard lock(m_queue->mutex);
        if (m_queue->stopping) {
            queued.refuse();
            return;
        }
        m_queue->jobs.push_back(std::move(queued));
    }
    m_queue->wake.notify_one();
}

void EdsLane::abandon(const std::shared_ptr<Queue>& queue, GCancellable* cancellable) {
    Queue::abandon(queue, cancellable);
}

}  // namespace qm
