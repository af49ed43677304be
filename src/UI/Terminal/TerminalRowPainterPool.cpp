#include "UI/Terminal/TerminalRowPainterPool.h"

#include <algorithm>
#include <atomic>

#include <pthread.h>

#include "Vt/VtLine.h"

namespace qm {
namespace {

// Fewer rows than this paint on the calling thread alone: waking the others
// costs more than a typed character's row.
constexpr std::size_t kParallelRows = 8;
// Beyond this many threads a frame gains little and the machine's other work loses.
constexpr int kMaximumThreads = 3;
// Fonts whose painters a thread keeps (terminals of different sizes share the threads).
constexpr std::size_t kPaintersPerThread = 4;

}  // namespace

struct TerminalRowPainterPool::Batch {
    std::span<Job> jobs;
    QFont font;
    int columns = 0;
    double devicePixelRatio = 1;
    std::atomic<std::size_t> next = 0;
};

std::shared_ptr<TerminalRowPainterPool> TerminalRowPainterPool::shared() {
    static std::mutex mutex;
    static std::weak_ptr<TerminalRowPainterPool> existing;
    const std::lock_guard lock(mutex);
    if (auto pool = existing.lock()) return pool;
    const int cores = int(std::thread::hardware_concurrency());
    auto pool = std::make_shared<TerminalRowPainterPool>(std::clamp(cores - 1, 0, kMaximumThreads));
    existing = pool;
    return pool;
}

TerminalRowPainterPool::TerminalRowPainterPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { work(); });
        ::pthread_setname_np(m_threads.back().native_handle(), "row-painter");
    }
}

TerminalRowPainterPool::~TerminalRowPainterPool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void TerminalRowPainterPool::paint(std::span<Job> jobs, const TerminalRowPainter& painter, int columns,
                                   double devicePixelRatio) {
    Batch batch;
    batch.jobs = jobs;
    batch.columns = columns;
    batch.devicePixelRatio = devicePixelRatio;
    if (jobs.size() < kParallelRows || m_threads.empty()) {
        paintShare(batch, painter);
        return;
    }
    batch.font = painter.font();
    {
        const std::lock_guard lock(m_mutex);
        m_batch = &batch;
        ++m_batchNumber;
    }
    m_wake.notify_all();
    paintShare(batch, painter);
    std::unique_lock lock(m_mutex);
    // A thread that wakes from here on finds no batch; one that took it is waited for.
    m_batch = nullptr;
    m_done.wait(lock, [this] { return m_busyThreads == 0; });
}

void TerminalRowPainterPool::paintShare(Batch& batch, const TerminalRowPainter& painter) {
    for (;;) {
        const std::size_t at = batch.next.fetch_add(1);
        if (at >= batch.jobs.size()) return;
        Job& job = batch.jobs[at];
        job.image = painter.paint(*job.line, batch.columns, job.decoration, batch.devicePixelRatio);
    }
}

void TerminalRowPainterPool::work() {
    // This thread's painters, the one used last first; made and destroyed here,
    // as fonts belong to the thread that uses them.
    std::vector<std::unique_ptr<TerminalRowPainter>> painters;
    std::size_t seen = 0;
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || (m_batch && m_batchNumber != seen); });
            if (m_stopping) break;
            seen = m_batchNumber;
            batch = m_batch;
            ++m_busyThreads;
        }
        auto found =
            std::ranges::find_if(painters, [&](const auto& painter) { return painter->font() == batch->font; });
        if (found == painters.end()) {
            if (painters.size() >= kPaintersPerThread) painters.pop_back();
            painters.insert(painters.begin(), std::make_unique<TerminalRowPainter>(batch->font));
        } else {
            std::rotate(painters.begin(), found, found + 1);
        }
        paintShare(*batch, *painters.front());
        {
            const std::lock_guard lock(m_mutex);
            --m_busyThreads;
        }
        m_done.notify_all();
    }
}

}  // namespace qm
