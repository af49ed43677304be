#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "Core/Execution/StreamingProcess.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

namespace qm::streamingprocesstests {
namespace {

using namespace std::chrono_literals;

// A child of /bin/sh with what it wrote and how it ended, as the owner saw them.
struct Observed {
    ManualClock clock;
    QTemporaryDir folder;
    StreamingProcess process{clock};
    QByteArray output;
    QByteArray error;
    bool outputEnded = false;
    int exits = 0;
    std::optional<std::int32_t> status;
    QByteArray outputAtExit;

    explicit Observed(const QString& script) {
        process.onStandardOutput = [this](const QByteArray& chunk) {
            if (chunk.isEmpty()) outputEnded = true;
            output += chunk;
        };
        process.onStandardError = [this](const QByteArray& chunk) { error += chunk; };
        process.onExit = [this](std::optional<std::int32_t> code) {
            ++exits;
            status = code;
            outputAtExit = output;
        };
        const auto started = process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, folder.path(),
                                           {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}});
        EXPECT_TRUE(started) << (started ? std::string() : started.error().toStdString());
    }
};

TEST(StreamingProcess, HandsOnOutputAndTheExitOnceWithItsStatus) {
    struct Case {
        const char* script;
        std::int32_t status;
    };
    const Case cases[] = {
        {"printf 'out'; printf 'err' >&2; exit 3", 3},
        {"printf 'out'; printf 'err' >&2; kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        Observed run(QString::fromLatin1(c.script));
        ASSERT_TRUE(test::waitUntil([&] { return run.exits == 1 && run.outputEnded; })) << c.script;
        EXPECT_EQ(run.output, "out");
        EXPECT_EQ(run.error, "err");
        EXPECT_EQ(run.status, c.status) << c.script;
        EXPECT_FALSE(run.process.isRunning());
    }
}

// A grandchild keeps the pipes open: the exit does not wait for their end, and what
// the child wrote before it ended arrives first.
TEST(StreamingProcess, ReportsTheExitAfterEarlierOutputWhileAGrandchildHoldsThePipe) {
    Observed run(QStringLiteral("sleep 30 & echo $! > holder; printf 'last line\\n'; exit 0"));
    ASSERT_TRUE(test::waitUntil([&] { return run.exits == 1; }));
    EXPECT_EQ(run.outputAtExit, "last line\n");
    EXPECT_FALSE(run.outputEnded);
    QFile holder(run.folder.filePath(QStringLiteral("holder")));
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    ::kill(holder.readAll().trimmed().toInt(), SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return run.outputEnded; }));
}

TEST(StreamingProcess, WritesInOrderAndClosesInputAfterThem) {
    Observed run(QStringLiteral("cat"));
    QList<bool> results;
    run.process.write("one\n", [&](StreamingProcess::WriteResult result) { results << result.has_value(); });
    run.process.write("two\n", [&](StreamingProcess::WriteResult result) { results << result.has_value(); });
    run.process.closeInput();
    ASSERT_TRUE(test::waitUntil([&] { return run.exits == 1 && run.outputEnded; }));
    EXPECT_EQ(run.output, "one\ntwo\n");
    EXPECT_EQ(results, (QList<bool>{true, true}));
    EXPECT_EQ(run.status, 0);

    // After the close nothing is queued.
    std::optional<StreamingProcess::WriteResult> late;
    run.process.write("three\n", [&](StreamingProcess::WriteResult result) { late = result; });
    ASSERT_TRUE(late);
    EXPECT_FALSE(*late);
}

TEST(StreamingProcess, AWriteToAChildThatClosedItsInputFails) {
    Observed run(QStringLiteral("exec 0<&-; echo closed; sleep 30"));
    ASSERT_TRUE(test::waitUntil([&] { return run.output == "closed\n"; }));
    std::optional<StreamingProcess::WriteResult> result;
    run.process.write("ignored\n", [&](StreamingProcess::WriteResult written) { result = written; });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(run.process.isRunning());
}

// What the child has not taken stays counted until it reads it or the write fails.
TEST(StreamingProcess, CountsTheInputTheChildHasNotTakenYet) {
    struct Case {
        const char* script;  // waits for the file "go", then acts
        bool written;
    };
    const Case cases[] = {
        {"echo ready; while [ ! -e go ]; do sleep 0.01; done; cat > /dev/null", true},
        {"echo ready; while [ ! -e go ]; do sleep 0.01; done; exec 0<&-; sleep 30", false},
    };
    // Far more than a pipe holds.
    constexpr qsizetype size = qsizetype(4) << 20;
    for (const auto& c : cases) {
        Observed run(QString::fromLatin1(c.script));
        ASSERT_TRUE(test::waitUntil([&] { return run.output == "ready\n"; })) << c.script;
        std::optional<StreamingProcess::WriteResult> result;
        run.process.write(QByteArray(size, 'x'), [&](StreamingProcess::WriteResult written) { result = written; });
        EXPECT_GT(run.process.unwrittenInputBytes(), size / 2) << c.script;
        QFile go(run.folder.filePath(QStringLiteral("go")));
        ASSERT_TRUE(go.open(QIODevice::WriteOnly));
        go.close();
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); })) << c.script;
        EXPECT_EQ(result->has_value(), c.written) << c.script;
        EXPECT_EQ(run.process.unwrittenInputBytes(), 0) << c.script;
    }
}

// The kill comes on the injected clock, not on a timer of its own.
TEST(StreamingProcess, KillsAChildIgnoringSigtermWhenTheDelayHasPassed) {
    Observed run(QStringLiteral("trap '' TERM; echo ready; while :; do sleep 1; done"));
    ASSERT_TRUE(test::waitUntil([&] { return run.output == "ready\n"; }));
    run.process.terminate(2s);
    run.clock.advance(1999ms);
    EXPECT_TRUE(run.process.isRunning());
    EXPECT_EQ(run.exits, 0);
    run.clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return run.exits == 1; }));
    EXPECT_EQ(run.status, 128 + SIGKILL);
    // Ended and reported: a later terminate neither signals nor schedules.
    run.process.terminate(2s);
    EXPECT_EQ(run.clock.pendingTimers(), 0u);
    QCoreApplication::processEvents();
    EXPECT_EQ(run.exits, 1);
}

TEST(StreamingProcess, AStartThatFailsSaysWhy) {
    ManualClock clock;
    StreamingProcess process(clock);
    const auto started = process.start(QStringLiteral("/nonexistent/program"), {}, QStringLiteral("/"), {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory");
    EXPECT_FALSE(process.isRunning());
}

// Dropped while running: the child is killed and reaped, and nothing calls back.
TEST(StreamingProcess, DestroyingTheOwnerEndsTheChild) {
    int exits = 0;
    {
        ManualClock clock;
        StreamingProcess process(clock);
        process.onExit = [&](std::optional<std::int32_t>) { ++exits; };
        ASSERT_TRUE(process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30")},
                                  QStringLiteral("/"), {}));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace qm::streamingprocesstests
