#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>

#include "UI/Terminal/TerminalRowPainter.h"
#include "UI/Terminal/TerminalRowPainterPool.h"
#include "Vt/VtEmulator.h"

namespace qm {
namespace {

QFont poolTestFont(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

// Rows that all differ: colours, bold and italic, wide and combining
// characters, underline and inverse, on a 40 × 16 screen.
void writePoolTestScreen(VtEmulator& emulator) {
    for (int row = 0; row < 16; ++row) {
        QByteArray line = "\x1b[" + QByteArray::number(row + 1) + ";1H";
        line += "\x1b[38;5;" + QByteArray::number(row * 13 % 256) + "mrow " + QByteArray::number(row);
        if (row % 2) line += " \x1b[1mbold\x1b[3m italic\x1b[0m";
        if (row % 3 == 0) line += " \x1b[48;2;30;60;90m\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81\x1b[0m";
        if (row % 4 == 1) line += " \x1b[4;7munder inverse\x1b[0m";
        emulator.feed(line);
    }
}

std::vector<TerminalRowPainterPool::Job> poolTestJobs(const VtScreen& screen) {
    std::vector<TerminalRowPainterPool::Job> jobs;
    for (int row = 0; row < screen.rows(); ++row) {
        TerminalRowPainterPool::Job job;
        job.line = &screen.line(row);
        job.decoration.cursorColumn = row == 3 ? 5 : -1;
        job.decoration.cursorFilled = row % 2 == 0;
        if (row == 7) {
            job.decoration.selectionFrom = 2;
            job.decoration.selectionTo = 30;
        }
        jobs.push_back(job);
    }
    return jobs;
}

void expectPaintedAsAlone(TerminalRowPainterPool& pool, const QFont& font, double devicePixelRatio) {
    VtEmulator emulator(40, 16);
    writePoolTestScreen(emulator);
    const VtScreen& screen = emulator.screen();
    TerminalRowPainter alone(font);
    TerminalRowPainter caller(font);
    std::vector<TerminalRowPainterPool::Job> jobs = poolTestJobs(screen);
    pool.paint(jobs, caller, screen.columns(), devicePixelRatio);
    for (std::size_t row = 0; row < jobs.size(); ++row) {
        const QImage expected = alone.paint(*jobs[row].line, screen.columns(), jobs[row].decoration, devicePixelRatio);
        ASSERT_FALSE(jobs[row].image.isNull()) << "row " << row;
        EXPECT_EQ(jobs[row].image, expected) << "row " << row;
    }
}

TEST(TerminalRowPainterPool, RowsPaintedSideBySideMatchOnePainterAlone) {
    TerminalRowPainterPool pool(3);
    expectPaintedAsAlone(pool, poolTestFont(13), 1);
    // Again, so that the threads paint with the painters they made the first time.
    expectPaintedAsAlone(pool, poolTestFont(13), 1);
}

TEST(TerminalRowPainterPool, ThreadsFollowAChangeOfFontAndScale) {
    TerminalRowPainterPool pool(2);
    expectPaintedAsAlone(pool, poolTestFont(13), 1);
    expectPaintedAsAlone(pool, poolTestFont(20), 2);
    expectPaintedAsAlone(pool, poolTestFont(13), 0.5);
}

TEST(TerminalRowPainterPool, WithoutThreadsTheCallerPaintsEveryRow) {
    TerminalRowPainterPool pool(0);
    expectPaintedAsAlone(pool, poolTestFont(13), 1);
}

TEST(TerminalRowPainterPool, ManyBatchesInARowEachPaintEveryRow) {
    TerminalRowPainterPool pool(3);
    VtEmulator emulator(40, 16);
    writePoolTestScreen(emulator);
    const VtScreen& screen = emulator.screen();
    TerminalRowPainter caller(poolTestFont(13));
    for (int round = 0; round < 50; ++round) {
        std::vector<TerminalRowPainterPool::Job> jobs = poolTestJobs(screen);
        pool.paint(jobs, caller, screen.columns(), 1);
        for (const auto& job : jobs) ASSERT_FALSE(job.image.isNull()) << "round " << round;
    }
}

// Windows drawing on render threads of their own share the one pool.
TEST(TerminalRowPainterPool, CallersOnSeveralThreadsEachGetTheirOwnRows) {
    TerminalRowPainterPool pool(3);
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 3; ++caller) {
        callers.emplace_back([&pool, caller] {
            for (int round = 0; round < 10; ++round) expectPaintedAsAlone(pool, poolTestFont(12 + caller * 4), 1);
        });
    }
    for (std::thread& caller : callers) caller.join();
}

}  // namespace
}  // namespace qm
