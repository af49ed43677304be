#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <QFont>
#include <QImage>

#include "UI/Terminal/TerminalRowPainter.h"

namespace qm {

class VtLine;

// Paints a screenful of rows at once on a few threads, so that a frame of a
// flood, where every row changes, costs a fraction of one thread's time. Each
// thread paints with a painter of its own for the font. One pool serves every
// terminal item; it lives while some item holds it. paint() may be called from
// several threads at once (each window may draw on a render thread of its own):
// every caller paints what no pool thread has taken of its own rows.
class TerminalRowPainterPool {
public:
    struct Job {
        const VtLine* line = nullptr;  // read while paint() runs; nothing may change it
        TerminalRowDecoration decoration;
        QImage image;  // the result
    };

    // The pool of the process, made on first use.
    static std::shared_ptr<TerminalRowPainterPool> shared();

    explicit TerminalRowPainterPool(int threads);
    ~TerminalRowPainterPool();
    TerminalRowPainterPool(const TerminalRowPainterPool&) = delete;
    TerminalRowPainterPool& operator=(const TerminalRowPainterPool&) = delete;

    // Paints every job's image as `painter.paint` would, its font's painter on
    // each thread and `painter` itself on the calling one; returns when all are done.
    void paint(std::span<Job> jobs, const TerminalRowPainter& painter, int columns, double devicePixelRatio);

private:
    struct Batch;

    void work();
    static void paintShare(Batch& batch, const TerminalRowPainter& painter);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Batch* m_batch = nullptr;
    std::size_t m_batchNumber = 0;
    int m_busyThreads = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace qm
