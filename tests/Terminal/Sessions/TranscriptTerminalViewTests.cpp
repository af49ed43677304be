#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "Support/TestSupport.h"
#include "Terminal/Pty/TerminalProcessDelegate.h"
#include "Terminal/Sessions/TranscriptTerminalView.h"

namespace qm::transcriptterminalviewtests {
namespace {

const QStringList environment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=/tmp"};

struct RecordingDelegate : TerminalProcessDelegate {
    QStringList titles;
    std::vector<std::optional<int>> exits;
    void setTerminalTitle(TranscriptTerminalView&, const QString& title) override { titles << title; }
    void processTerminated(TranscriptTerminalView&, std::optional<int> exitCode) override { exits.push_back(exitCode); }
};

// A view whose child switches the terminal to `modes`, then reads `count`
// bytes of input raw and prints them in hexadecimal.
struct InputProbe {
    TranscriptTerminalView view{QSizeF(800, 240),  // 80 x 24 cells of 10 x 10
                                {},
                                {.transcript = [this](QByteArrayView bytes) { output.append(bytes); },
                                 .userInput =
                                     [this](QByteArrayView bytes) {
                                         ++mutations;
                                         EXPECT_TRUE(view.writeToProcess(bytes));
                                     }}};
    QByteArray output;
    int mutations = 0;

    InputProbe(const QByteArray& modes, int count) {
        const QString script =
            QStringLiteral("stty raw -echo; printf '%1BEGIN'; head -c %2 | od -An -tx1 -v; printf END")
                .arg(QString::fromLatin1(modes), QString::number(count));
        EXPECT_TRUE(view.startProcess("/bin/sh", {"-c", script}, environment, {}));
    }
    // The bytes the child read, as lower-case hex without spaces.
    QByteArray received() {
        if (!test::waitUntil([this] { return output.contains("END"); })) return "timeout";
        const qsizetype begin = output.indexOf("BEGIN") + 5;
        QByteArray hex = output.sliced(begin, output.indexOf("END") - begin);
        for (const char c : QByteArray(" \r\n")) hex.replace(c, QByteArray());
        return hex;
    }
};

TEST(TranscriptTerminalView, OutputReachesTheScreenBeforeTheTranscriptSink) {
    QStringList screenAtSink;
    QByteArray sunk;
    TranscriptTerminalView view(QSizeF(720, 440), {}, {.transcript = [&](QByteArrayView bytes) {
                                    sunk.append(bytes);
                                    screenAtSink << view.screen().rowText(0);
                                }});
    RecordingDelegate delegate;
    view.setProcessDelegate(&delegate);
    ASSERT_TRUE(view.startProcess("/bin/sh", {"-c", "printf '\\033]0;a title\\007hello'; exit 4"}, environment, {}));
    ASSERT_TRUE(test::waitUntil([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(sunk, QByteArray("\x1b]0;a title\x07hello"));
    EXPECT_EQ(screenAtSink.last(), "hello");
    EXPECT_EQ(delegate.titles, QStringList{"a title"});
    EXPECT_EQ(delegate.exits, (std::vector<std::optional<int>>{4}));
    EXPECT_FALSE(view.isProcessRunning());
}

// An executable file that is no program passes the checks before the start and is refused by
// exec on the start thread: the card says so where the program would have run, and its child
// is told as ended, never left running.
TEST(TranscriptTerminalView, AProgramExecRefusesIsToldOnTheScreenAndEnds) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QFile notes(directory.filePath("notes"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("plain words, no interpreter line\n");
    notes.close();
    ASSERT_TRUE(notes.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    TranscriptTerminalView view(QSizeF(720, 440), {}, {});
    RecordingDelegate delegate;
    view.setProcessDelegate(&delegate);
    ASSERT_TRUE(view.startProcess(notes.fileName(), {}, environment, {}));
    ASSERT_TRUE(test::waitUntil([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(view.screen().rowText(0),
              "Terminal couldn't start: " + describe(PseudoTerminalError::processStartFailed));
    EXPECT_EQ(delegate.exits, (std::vector<std::optional<int>>{127}));
    EXPECT_FALSE(view.isProcessRunning());
}

TEST(TranscriptTerminalView, WheelRepeatsFollowTheDeltaMagnitude) {
    const struct {
        double delta;
        int repeats;
    } cases[] = {{0, 1}, {1.9, 1}, {-1.9, 1}, {2, 2}, {5.9, 2}, {6, 4}, {-9.99, 4}, {10, 8}, {-40, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptTerminalView::alternateScreenScrollRepeats(c.delta), c.repeats) << c.delta;
    }
}

TEST(TranscriptTerminalView, WheelOnTheAlternateScreenIsReportedToAProgramThatTracksTheMouse) {
    // Alternate screen, button tracking, SGR encoding.
    const QByteArray report = "\x1b[<64;4;6M";  // wheel up at column 3, row 5 (from 0)
    InputProbe probe("\\033[?1049h\\033[?1000h\\033[?1006h", 4 * report.size());
    ASSERT_TRUE(test::waitUntil([&] {
        return probe.view.screen().isAlternateScreen() &&
               probe.view.screen().modes().mouseEncoding == VtMouseEncoding::sgr;
    }));

    // Horizontal turns, turns outside the view and in other windows are not taken.
    EXPECT_FALSE(probe.view.scrollWheel({.deltaY = 0, .location = {35, 57}}));
    EXPECT_FALSE(probe.view.scrollWheel({.deltaY = 3, .location = {900, 57}}));
    EXPECT_FALSE(probe.view.scrollWheel({.deltaY = 3, .location = {35, 57}, .inViewWindow = false}));
    EXPECT_EQ(probe.mutations, 0);

    EXPECT_TRUE(probe.view.scrollWheel({.deltaY = 6, .location = {35, 57}}));
    EXPECT_EQ(probe.mutations, 1);
    EXPECT_EQ(probe.received(), report.repeated(4).toHex());
}

TEST(TranscriptTerminalView, WheelOnTheAlternateScreenWithoutTrackingSendsPageKeys) {
    const QByteArray pageUp = "\x1b[5~";
    const QByteArray pageDown = "\x1b[6~";
    InputProbe probe("\\033[?1049h", 12);
    ASSERT_TRUE(test::waitUntil([&] { return probe.view.screen().isAlternateScreen(); }));
    EXPECT_TRUE(probe.view.scrollWheel({.deltaY = 3, .location = {10, 10}}));
    EXPECT_TRUE(probe.view.scrollWheel({.deltaY = -10, .location = {10, 10}}));
    EXPECT_EQ(probe.mutations, 2);
    EXPECT_EQ(probe.received(), (pageUp + pageDown + pageDown).toHex());
}

TEST(TranscriptTerminalView, WheelOnTheNormalScreenScrollsTheViewNotTheProgram) {
    int mutations = 0;
    TranscriptTerminalView view(QSizeF(800, 240), {},
                                {.transcript = {}, .userInput = [&](QByteArrayView) { ++mutations; }});
    EXPECT_FALSE(view.scrollWheel({.deltaY = 5, .location = {10, 10}}));
    EXPECT_EQ(mutations, 0);
}

TEST(TranscriptTerminalView, PasteIsReportedAndBracketedWhenTheProgramAsks) {
    const QByteArray start = "\x1b[200~";
    const QByteArray end = "\x1b[201~";
    InputProbe probe("\\033[?2004h", 6 + 3 + 6);
    ASSERT_TRUE(test::waitUntil([&] { return probe.view.screen().modes().bracketedPaste; }));
    // An end marker inside the text cannot close the bracket early.
    probe.view.paste("hi" + QString::fromLatin1(end) + "x");
    EXPECT_EQ(probe.mutations, 1);
    EXPECT_EQ(probe.received(), (start + "hix" + end).toHex());
}

}  // namespace
}  // namespace qm::transcriptterminalviewtests
