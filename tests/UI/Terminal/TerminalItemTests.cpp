#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Terminal/TerminalGridPolicy.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace qm {
namespace {

// A terminal item over a session whose child is /bin/sh, in a window of its own.
class TerminalItemFixture : public ::testing::Test {
protected:
    TerminalItemFixture() {
        window.resize(800, 480);
        host = new QQuickItem(window.contentItem());
        host->setSize(QSizeF(800, 480));
    }

    ~TerminalItemFixture() override {
        registry.reset();
        session.reset();
        QCoreApplication::processEvents();
    }

    // Starts /bin/sh, interactive when `script` is empty, else running it.
    void start(const QString& script = {}) {
        session = std::make_unique<TerminalSession>(QUuid::createUuid(), AgentKind::shell, std::nullopt, std::nullopt,
                                                    std::nullopt, TerminalAgentLaunchConfiguration{}, false,
                                                    terminalItemServices());
        registry = std::make_unique<TerminalItemRegistry>(
            [this](const QUuid& id) { return session && session->id == id ? session.get() : nullptr; });
        item = registry->itemFor(session->id);
        ASSERT_NE(item, nullptr);
        item->adopt(host);
        item->focusTerminal();
        const QStringList environment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8",
                                      "HOME=" + home.path(), "PS1=$ "};
        const QStringList arguments = script.isEmpty() ? QStringList{} : QStringList{"-c", script};
        ASSERT_TRUE(session->terminalView().startProcess("/bin/sh", arguments, environment, home.path()));
    }

    TerminalSession::Services terminalItemServices() {
        TerminalSession::Services services;
        services.clock = &clock;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        services.handleFileDrop = [this](const QUuid& sessionID, const QList<QUrl>& urls) {
            if (sessionID == session->id) drops.append(urls);
        };
        services.updateDropHover = [this](std::optional<QUuid> sessionID) { hovers.append(sessionID.has_value()); };
        return services;
    }

    void type(const QString& text) {
        for (const QChar c : text) QTest::keyClick(&window, c.toLatin1());
    }

    void frame() {
        QCoreApplication::processEvents();
        window.grabWindow();
    }

    bool screenHasRow(const QString& text) {
        return test::waitUntil([&] {
            for (int row = 0; row < item->screen().rows(); ++row) {
                if (item->screen().rowText(row) == text) return true;
            }
            return false;
        });
    }

    int rowOf(const QString& text) const {
        for (int row = 0; row < item->screen().rows(); ++row) {
            if (item->screen().rowText(row) == text) return row;
        }
        return -1;
    }

    QPointF cellCenter(int row, int column) const {
        return item->mapToScene(TerminalGridPolicy::origin() +
                                QPointF((column + 0.5) * item->cellWidth(), (row + 0.5) * item->cellHeight()));
    }

    // What a child that printed BEGIN, the hex of what it read, and END received.
    QByteArray receivedHex() {
        if (!test::waitUntil([this] { return session->transcript().text().contains("END"); })) return "timeout";
        const QString text = session->transcript().text();
        const qsizetype begin = text.indexOf("BEGIN") + 5;
        QString hex = text.sliced(begin, text.indexOf("END") - begin);
        hex.remove(QRegularExpression(QStringLiteral("\\s")));
        return hex.toLatin1();
    }

    // A script that switches modes, then reads `count` bytes raw and prints them in hex.
    static QString probeScript(const QString& modes, int count) {
        return QStringLiteral(
                   "printf '%1'; stty raw -echo; printf BEGIN; head -c %2 | od -An -tx1 -v; printf END; "
                   "exec sleep 60")
            .arg(modes)
            .arg(count);
    }

    // Drags `data` over the screen and drops it there; true when the terminal took it.
    bool dragAndDrop(QMimeData& data) {
        const QPointF at = cellCenter(2, 3);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(&window, &enter);
        QDropEvent dropped(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(&window, &dropped);
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    }

    QTemporaryDir home;
    QList<QList<QUrl>> drops;
    QList<bool> hovers;
    ManualClock clock;
    QQuickWindow window;
    QQuickItem* host = nullptr;
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<TerminalItemRegistry> registry;
    TerminalItem* item = nullptr;
};

TEST_F(TerminalItemFixture, TypedCommandRunsAndItsOutputShows) {
    start();
    ASSERT_TRUE(test::waitUntil([&] { return item->screen().rowText(0).startsWith('$'); }));
    type(QStringLiteral("echo hello"));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(screenHasRow(QStringLiteral("hello"))) << item->screen().visibleText().toStdString();
    const QSizeF inner = TerminalGridPolicy::innerSize(QSizeF(800, 480));
    EXPECT_EQ(item->columns(), int(inner.width() / item->cellWidth()));
    EXPECT_EQ(item->rows(), int(inner.height() / item->cellHeight()));
}

TEST_F(TerminalItemFixture, ResizeReachesTheProgramAsAWindowSizeChange) {
    start();
    ASSERT_TRUE(test::waitUntil([&] { return item->screen().rowText(0).startsWith('$'); }));
    host->setSize(QSizeF(400, 300));
    EXPECT_EQ(item->size(), QSizeF(400, 300));
    const QSizeF inner = TerminalGridPolicy::innerSize(QSizeF(400, 300));
    const int columns = int(inner.width() / item->cellWidth());
    const int rows = int(inner.height() / item->cellHeight());
    EXPECT_EQ(item->columns(), columns);
    EXPECT_EQ(item->rows(), rows);
    type(QStringLiteral("stty size"));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(screenHasRow(QStringLiteral("%1 %2").arg(rows).arg(columns)))
        << item->screen().visibleText().toStdString();
}

TEST_F(TerminalItemFixture, PasteGoesThroughTheBracketedPathWithMarkersRemoved) {
    start(probeScript(QStringLiteral("\\033[?2004h"), 15));
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().text().contains("BEGIN"); }));
    ASSERT_TRUE(item->screen().modes().bracketedPaste);
    // Removing the inner start marker joins the pieces of another; both go.
    QGuiApplication::clipboard()->setText(QString::fromLatin1("a\x1b[201~b\x1b[20\x1b[200~0~c"));
    QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(receivedHex(), QByteArray("\x1b[200~abc\x1b[201~").toHex());
}

TEST_F(TerminalItemFixture, DraggedSelectionIsCopiedAsText) {
    start(QStringLiteral("printf 'alpha beta\\ngamma delta\\n'; exec sleep 60"));
    ASSERT_TRUE(screenHasRow(QStringLiteral("gamma delta")));
    const int row = rowOf(QStringLiteral("alpha beta"));
    ASSERT_GE(row, 0);
    QTest::mousePress(&window, Qt::LeftButton, {}, cellCenter(row, 6).toPoint());
    QTest::mouseMove(&window, cellCenter(row + 1, 2).toPoint());
    QTest::mouseMove(&window, cellCenter(row + 1, 4).toPoint());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, cellCenter(row + 1, 4).toPoint());
    ASSERT_TRUE(item->hasSelection());
    EXPECT_EQ(item->selectedText(), QStringLiteral("beta\ngamma"));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("beta\ngamma"));

    // A plain click clears it, and copying then copies nothing.
    QTest::mouseClick(&window, Qt::LeftButton, {}, cellCenter(row, 1).toPoint());
    EXPECT_FALSE(item->hasSelection());
    EXPECT_FALSE(item->copySelection());
}

TEST_F(TerminalItemFixture, ColoursInverseAndTheCursorDrawInTheirCells) {
    start(QStringLiteral("exec sleep 60"));
    session->terminalView().receiveOutput(
        "\x1b[41m  \x1b[48;5;21m  \x1b[48;2;10;200;30m  \x1b[0m\x1b[7m  \x1b[0m\x1b[?25l");
    const auto pixelAt = [&](const QImage& image, int column) {
        return image.pixel(cellCenter(0, column).toPoint()) & 0xFFFFFF;
    };
    QImage image = window.grabWindow();
    EXPECT_EQ(pixelAt(image, 0), 0xE5534Bu);
    EXPECT_EQ(pixelAt(image, 2), 0x0000FFu);
    EXPECT_EQ(pixelAt(image, 4), 0x0AC81Eu);
    // Inverse of the default colours, and no cursor while the program hides it.
    EXPECT_EQ(pixelAt(image, 6), 0xE6EDF3u);
    EXPECT_EQ(pixelAt(image, 8), 0x08121Au);
    session->terminalView().receiveOutput("\x1b[?25h");
    image = window.grabWindow();
    EXPECT_EQ(pixelAt(image, 8), item->hasActiveFocus() ? 0xE6EDF3u : 0x08121Au);
    EXPECT_TRUE(item->hasActiveFocus());
}

// A terminal out of sight paints none of its rows; once it shows, its picture is what
// arrived while it was hidden, never an older one.
TEST_F(TerminalItemFixture, HiddenTerminalPaintsNoRowsAndShowsWhatChangedOnceShown) {
    host->setVisible(false);
    start(QStringLiteral("exec sleep 60"));
    const auto firstCell = [&] { return window.grabWindow().pixel(cellCenter(0, 0).toPoint()) & 0xFFFFFF; };
    session->terminalView().receiveOutput("\x1b[?25l\x1b[41m  \x1b[0m");
    window.grabWindow();
    EXPECT_EQ(item->rowsRebuilt(), 0u);

    host->setVisible(true);
    EXPECT_EQ(firstCell(), 0xE5534Bu);
    const std::uint64_t shown = item->rowsRebuilt();
    EXPECT_GE(shown, std::uint64_t(item->rows()));

    host->setVisible(false);
    session->terminalView().receiveOutput("\r\x1b[48;5;21m  \x1b[0m");
    window.grabWindow();
    EXPECT_EQ(item->rowsRebuilt(), shown);
    host->setVisible(true);
    EXPECT_EQ(firstCell(), 0x0000FFu);
    EXPECT_EQ(item->rowsRebuilt(), shown + 1);
}

// Rows a terminal gains after its first frame (its first frame drawn hidden, as a card
// off screen that then takes the keys; made taller) draw in its cells at the canvas's
// zoom, and nothing of them lands anywhere else in the window, on both renderers.
TEST_F(TerminalItemFixture, RowsAddedAfterTheFirstFrameDrawOnlyInsideTheItem) {
    const bool opengl = test::drawingWithOpenGL();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setColor(Qt::white);
    // Away from the window's corner and zoomed out, as a card on the canvas.
    host->setTransformOrigin(QQuickItem::TopLeft);
    host->setPosition(QPointF(360, 200));
    host->setScale(0.5);
    const struct {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
    } cases[] = {
        {"shown after its first frame hidden", [&] { item->setVisible(false); }, [&] { item->setVisible(true); }},
        {"made taller after its first frame", [&] { host->setSize(QSizeF(400, 60)); },
         [&] { host->setSize(QSizeF(400, 400)); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        host->setVisible(true);
        host->setSize(QSizeF(400, 400));
        start(QStringLiteral("exec sleep 60"));
        each.before();
        session->terminalView().receiveOutput("\x1b[?25lfirst");
        window.grabWindow();
        each.after();
        const int last = item->rows() - 1;
        ASSERT_GT(last, 4);
        session->terminalView().receiveOutput(QStringLiteral("\x1b[%1;1H\x1b[41m  \x1b[0m").arg(last + 1).toUtf8());
        const QImage image = window.grabWindow();

        EXPECT_EQ(image.pixel(cellCenter(last, 0).toPoint()) & 0xFFFFFF, 0xE5534Bu) << "the last row shows";
        const QRect shown =
            QRectF(host->mapToScene(QPointF(0, 0)), host->mapToScene(QPointF(host->width(), host->height())))
                .toAlignedRect()
                .adjusted(-1, -1, 1, 1);
        int strays = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                strays += !shown.contains(x, y) && (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFFu;
        }
        EXPECT_EQ(strays, 0) << "pixels drawn outside the terminal";
        registry.reset();
        session.reset();
        QCoreApplication::processEvents();
    }
    if (!opengl && !HasFailure()) {
        test::rerunOnOpenGL();
    }
}

// The cells keep an equal inset from the item's left and right edges, filled with
// the terminal's background, and every column is whole inside it.
TEST_F(TerminalItemFixture, CellsKeepAnEqualInsetFromBothEdges) {
    window.setColor(Qt::white);
    start(QStringLiteral("exec sleep 60"));
    for (const QSizeF size : {QSizeF(800, 480), QSizeF(613, 301)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        host->setSize(size);
        // Inverse spaces across the whole first row and down the first column.
        QByteArray output("\x1b[?25l\x1b[2J\x1b[H\x1b[7m");
        output += QByteArray(item->columns(), ' ');
        for (int row = 2; row <= item->rows(); ++row) output += QByteArray("\x1b[") + QByteArray::number(row) + ";1H ";
        output += "\x1b[0m";
        session->terminalView().receiveOutput(output);
        const QImage image = window.grabWindow();
        const QRgb background = 0x08121Au;
        const QRgb inverse = 0xE6EDF3u;
        const auto pixel = [&](double x, double y) { return image.pixel(QPointF(x, y).toPoint()) & 0xFFFFFF; };
        const double inset = TerminalGridPolicy::origin().x();
        const double top = TerminalGridPolicy::origin().y();
        const double right = inset + item->columns() * item->cellWidth();
        const double bottom = top + item->rows() * item->cellHeight();
        const double middle = top + item->cellHeight() / 2;
        EXPECT_EQ(pixel(0, middle), background);
        EXPECT_EQ(pixel(inset - 1, middle), background);
        EXPECT_EQ(pixel(inset, middle), inverse);
        EXPECT_EQ(pixel(right - 1, middle), inverse);
        EXPECT_EQ(pixel(right, middle), background);
        EXPECT_LE(right, size.width() - inset);
        EXPECT_EQ(pixel(size.width() - 1, middle), background);
        // Above the first row and below the last, the inset too.
        EXPECT_EQ(pixel(inset + 1, top - 1), background);
        EXPECT_EQ(pixel(inset + 1, top), inverse);
        EXPECT_EQ(pixel(inset + 1, bottom - 1), inverse);
        EXPECT_LE(bottom, size.height() - top);
        EXPECT_EQ(pixel(inset + 1, size.height() - 1), background);
    }
}

// Zoomed out on the canvas, every glyph keeps its ink: an underscore lies in the
// lowest pixels of its row, which a row texture scaled down drops first. Drawn
// near the zoom, a glyph's ink shrinks about with its area, and none goes missing.
TEST_F(TerminalItemFixture, GlyphsKeepTheirInkWhenZoomedOut) {
    start(QStringLiteral("exec sleep 60"));
    session->terminalView().receiveOutput("\x1b[?25l_ _ _ _ _ _ _ _ _ _");
    host->setTransformOrigin(QQuickItem::TopLeft);
    const auto inkOf = [&](const QImage& image, int column) {
        const QPointF origin = TerminalGridPolicy::origin();
        const QRect cell =
            QRectF(item->mapToScene(origin + QPointF(column * item->cellWidth(), 0)),
                   item->mapToScene(origin + QPointF((column + 1) * item->cellWidth(), item->cellHeight())))
                .toAlignedRect();
        const int background = qGray(image.pixel(item->mapToScene(QPointF(1, 2.5 * item->cellHeight())).toPoint()));
        double ink = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) ink += std::max(0, qGray(image.pixel(x, y)) - background);
        }
        return ink;
    };
    const QImage whole = window.grabWindow();
    std::vector<double> wholeInk;
    for (int column = 0; column < 20; column += 2) wholeInk.push_back(inkOf(whole, column));
    for (const double scale : {0.9, 0.8, 0.75, 0.7, 0.6, 0.5, 0.4}) {
        host->setScale(scale);
        const QImage image = window.grabWindow();
        for (int column = 0; column < 20; column += 2) {
            const double expected = wholeInk[std::size_t(column / 2)] * scale * scale;
            EXPECT_GE(inkOf(image, column), expected / 3) << "zoom " << scale << ", column " << column;
        }
    }
}

// Rows drawn for one zoom, card size or font and shown after a change to another
// match rows drawn afresh there: no row keeps what it was drawn for before, though
// none of them changed. Dashes are a single pixel row that a texture shown scaled
// down unfiltered drops.
TEST_F(TerminalItemFixture, RowsDrawnBeforeAChangeMatchAFreshDrawing) {
    start(QStringLiteral("exec sleep 60"));
    QByteArray output("\x1b[?25l");
    for (int row = 0; row < 12; ++row) {
        output += QByteArray(80, '-') + "\r\n";
        output += "The quick brown fox jumps over the lazy dog, 0123456789 {}[]|~_=\r\n";
    }
    session->terminalView().receiveOutput(output);
    host->setTransformOrigin(QQuickItem::TopLeft);
    // Smaller than the window, so that a card grown shows in it.
    const QSizeF size(640, 400);
    const struct {
        double fromScale;
        double toScale;
        QSizeF toSize;  // the card's size after the change
        double toFont;
    } changes[] = {
        {1, 0.94, size, 13},
        {1, 0.97, size, 13},
        {0.94, 1, size, 13},
        {0.6, 0.94, size, 13},
        {1, 0.5, size, 13},
        {1, 1.25, size, 13},
        // Grown by less than a cell: the same grid over more of the card.
        {1, 1, size + QSizeF(3, 5), 13},
        {0.94, 0.94, size + QSizeF(3, 5), 13},
        {1, 1, size, 15},
    };
    // Out of the scene and back: every row is drawn afresh.
    const auto freshDrawing = [&] {
        item->release(host);
        frame();
        item->adopt(host);
        return window.grabWindow();
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(::testing::Message()
                     << "zoom " << change.fromScale << " to " << change.toScale << ", card " << change.toSize.width()
                     << "x" << change.toSize.height() << ", font " << change.toFont);
        host->setScale(change.fromScale);
        host->setSize(size);
        item->setFontPixelSize(13);
        freshDrawing();
        host->setScale(change.toScale);
        host->setSize(change.toSize);
        item->setFontPixelSize(change.toFont);
        const QImage followed = window.grabWindow();
        const QImage fresh = freshDrawing();
        // The pixels wholly inside the rows.
        const QPointF origin = TerminalGridPolicy::origin();
        const QRectF rows(
            item->mapToScene(origin),
            item->mapToScene(origin + QPointF(item->columns() * item->cellWidth(), item->rows() * item->cellHeight())));
        const QRect shown = QRect(QPoint(int(std::ceil(rows.left())), int(std::ceil(rows.top()))),
                                  QPoint(int(std::floor(rows.right())) - 1, int(std::floor(rows.bottom())) - 1))
                                .intersected(fresh.rect());
        int differing = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y) {
            for (int x = shown.left(); x <= shown.right(); ++x) differing += followed.pixel(x, y) != fresh.pixel(x, y);
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(TerminalItemFixture, FullScreenProgramsDrawAndLeaveCleanly) {
    const struct {
        QString command;
        QString drawn;   // text the program's screen shows
        QString quit;    // keys that end it
        bool alternate;  // draws on the alternate screen (top draws over the primary one)
    } programs[] = {
        {QStringLiteral("vi -u NONE -N notes.txt"), QStringLiteral("\"notes.txt\""), QStringLiteral(":q\r"), true},
        {QStringLiteral("top -d 10"), QStringLiteral("PID"), QStringLiteral("q"), false},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.command.toStdString());
        registry.reset();
        session.reset();
        start(QStringLiteral("printf 'before\\n'; %1; printf 'after\\n'; exec sleep 60").arg(program.command));
        ASSERT_TRUE(test::waitUntil([&] {
            return item->screen().isAlternateScreen() == program.alternate &&
                   item->screen().visibleText().contains(program.drawn);
        })) << item->screen().visibleText().toStdString();
        for (const QChar c : program.quit) {
            if (c == u'\r')
                QTest::keyClick(&window, Qt::Key_Return);
            else
                QTest::keyClick(&window, c.toLatin1());
        }
        ASSERT_TRUE(screenHasRow(QStringLiteral("after"))) << item->screen().visibleText().toStdString();
        EXPECT_FALSE(item->screen().isAlternateScreen());
        if (program.alternate) {
            // The shell's screen comes back as it was.
            EXPECT_EQ(item->screen().rowText(0), QStringLiteral("before"));
            EXPECT_EQ(item->screen().rowText(1), QStringLiteral("after"));
        }
    }
}

// The picture on screen stays what a fresh drawing of the screen shows through a row
// changed, scrolling back and forth, a resize and a spell out of sight, on the software
// renderer and on Qt Quick's default, OpenGL, whose rows share a texture.
TEST_F(TerminalItemFixture, PictureMatchesAFreshDrawingThroughChangesOnBothRenderers) {
    const bool opengl = test::drawingWithOpenGL();
    if (opengl) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Rows narrow enough for the atlas of a window this size (half its side).
    host->setSize(QSizeF(480, 400));
    start(QStringLiteral("exec sleep 60"));
    QByteArray output("\x1b[?25l");
    for (int line = 0; line < 40; ++line)
        output += QStringLiteral("\x1b[3%1mline %2 \x1b[0mthe quick brown fox\r\n").arg(line % 8).arg(line).toUtf8();
    session->terminalView().receiveOutput(output);
    const auto freshDrawing = [&] {
        item->release(host);
        frame();
        item->adopt(host);
        return window.grabWindow();
    };
    const auto cellPixel = [&](const QImage& image, int row, int column) {
        return image.pixel(cellCenter(row, column).toPoint()) & 0xFFFFFF;
    };
    const auto changeRow = [&](int row) {
        session->terminalView().receiveOutput(
            QStringLiteral("\x1b[%1;1H\x1b[48;5;21mchanged\x1b[0m").arg(row + 1).toUtf8());
    };
    window.grabWindow();

    const struct {
        const char* name;
        std::function<void()> change;
        std::function<void(const QImage&, std::uint64_t rebuilt)> check;
    } steps[] = {
        {"a row changed", [&] { changeRow(3); },
         [&](const QImage& image, std::uint64_t rebuilt) {
             EXPECT_EQ(rebuilt, 1u) << "the other rows are kept";
             EXPECT_EQ(cellPixel(image, 3, 0), 0x0000FFu);
         }},
        {"another row changed", [&] { changeRow(7); },
         [&](const QImage& image, std::uint64_t rebuilt) {
             EXPECT_EQ(rebuilt, 1u);
             EXPECT_EQ(cellPixel(image, 7, 0), 0x0000FFu);
             EXPECT_EQ(cellPixel(image, 3, 0), 0x0000FFu);
         }},
        {"scrolled back", [&] { item->setScrollOffset(5); },
         [&](const QImage& image, std::uint64_t) {
             EXPECT_EQ(cellPixel(image, 8, 0), 0x0000FFu) << "the changed row moved down with the view";
         }},
        {"back to the live screen", [&] { item->setScrollOffset(0); },
         [&](const QImage& image, std::uint64_t) { EXPECT_EQ(cellPixel(image, 3, 0), 0x0000FFu); }},
        {"resized", [&] { host->setSize(QSizeF(400, 300)); },
         [&](const QImage&, std::uint64_t) { EXPECT_LT(item->columns(), 50); }},
        {"changed while hidden, then shown",
         [&] {
             host->setVisible(false);
             changeRow(1);
             window.grabWindow();
             host->setVisible(true);
         },
         [&](const QImage& image, std::uint64_t) { EXPECT_EQ(cellPixel(image, 1, 0), 0x0000FFu); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::uint64_t before = item->rowsRebuilt();
        step.change();
        const QImage followed = window.grabWindow();
        step.check(followed, item->rowsRebuilt() - before);
        const QImage fresh = freshDrawing();
        const QPointF origin = TerminalGridPolicy::origin();
        const QRect rows =
            QRectF(item->mapToScene(origin), item->mapToScene(origin + QPointF(item->columns() * item->cellWidth(),
                                                                               item->rows() * item->cellHeight())))
                .toAlignedRect()
                .intersected(fresh.rect());
        int differing = 0;
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            for (int x = rows.left(); x <= rows.right(); ++x) differing += followed.pixel(x, y) != fresh.pixel(x, y);
        }
        EXPECT_EQ(differing, 0);
    }
    if (!opengl && !HasFailure()) {
        test::rerunOnOpenGL();
    }
}

// Over the ghost backdrop a row with nothing on it is clear: it is left out of the frame,
// which then blends only the rows that show, and the picture stays what a fresh drawing
// shows as rows fill, clear and take the cursor, on both renderers.
TEST_F(TerminalItemFixture, OverTheGhostBackdropOnlyRowsThatShowAreDrawn) {
    const bool opengl = test::drawingWithOpenGL();
    // Shown on both: the software renderer then draws each frame over the last one, only
    // where something changed.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    host->setSize(QSizeF(480, 400));
    start(QStringLiteral("exec sleep 60"));
    item->setGhostBackground(QColor(8, 18, 26, 140));
    session->terminalView().receiveOutput("\x1b[?25l\x1b[2J\x1b[Hone\r\ntwo\r\nthree");
    const auto freshDrawing = [&] {
        item->release(host);
        frame();
        item->adopt(host);
        return window.grabWindow();
    };
    const struct {
        const char* name;
        QByteArray output;
        int drawn;
    } steps[] = {
        {"three lines", "", 3},
        {"a line further down", "\x1b[9;4Hnine", 4},
        {"spaces in the default colours", "\x1b[12;1H      ", 4},
        {"a coloured blank", "\x1b[14;1H\x1b[44m  \x1b[0m", 5},
        {"the cursor shown in a clear row", "\x1b[16;1H\x1b[?25h", 6},
        {"the screen cleared, the cursor hidden", "\x1b[?25l\x1b[2J", 0},
        {"a line from the top", "\x1b[Hfirst", 1},
        {"a line a frame, below it", "\r\nsecond", 2},
        {"another", "\r\nthird", 3},
        {"scrolled up past the foot", "\x1b[30;1H\r\nlast\r\n\r\n", 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.output.isEmpty()) session->terminalView().receiveOutput(step.output);
        const QImage followed = window.grabWindow();
        EXPECT_EQ(item->rowsDrawn(), step.drawn);
        const QImage fresh = freshDrawing();
        EXPECT_EQ(item->rowsDrawn(), step.drawn);
        EXPECT_TRUE(followed == fresh) << "the picture is what a fresh drawing shows";
    }
    if (!opengl && !HasFailure()) {
        test::rerunOnOpenGL();
    }
}

TEST_F(TerminalItemFixture, OnlyChangedRowsAreRebuilt) {
    start();
    ASSERT_TRUE(test::waitUntil([&] { return item->screen().rowText(0).startsWith('$'); }));
    frame();
    const std::uint64_t settled = item->rowsRebuilt();
    EXPECT_GE(settled, std::uint64_t(item->rows()));
    frame();
    EXPECT_EQ(item->rowsRebuilt(), settled);
    QTest::keyClick(&window, Qt::Key_X);
    ASSERT_TRUE(test::waitUntil([&] { return item->screen().rowText(0) == QStringLiteral("$ x"); }));
    frame();
    EXPECT_EQ(item->rowsRebuilt(), settled + 1);
}

// Output right after a frame waits for the frame pace, and still reaches the
// screen with nothing else asking for a frame.
TEST_F(TerminalItemFixture, OutputWithinTheFramePaceIsStillDrawn) {
    window.show();
    start(QStringLiteral("exec sleep 60"));
    ASSERT_TRUE(test::waitUntil([&] { return item->rowsRebuilt() >= std::uint64_t(item->rows()); }));
    std::uint64_t drawnAtOutput = 0;
    bool sent = false;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, item, [&] {
        if (sent) return;
        sent = true;
        drawnAtOutput = item->rowsRebuilt();
        session->terminalView().receiveOutput("\x1b[3;1Hpaced");
    });
    // Several pieces within one frame: a stream, whose next frame waits for the pace.
    session->terminalView().receiveOutput("\x1b[2;1Hfi");
    session->terminalView().receiveOutput("rs");
    session->terminalView().receiveOutput("t");
    ASSERT_TRUE(test::waitUntil([&] { return sent; }));
    EXPECT_TRUE(test::waitUntil([&] { return item->rowsRebuilt() > drawnAtOutput; }));
    QObject::disconnect(swapped);
    EXPECT_EQ(item->screen().rowText(2), QStringLiteral("paced"));
}

// A frame drawn before the pace asks for one (a grab here; another item's
// frame in the window) still shows the output that waits.
TEST_F(TerminalItemFixture, AnEarlierFrameShowsOutputWaitingForThePace) {
    start(QStringLiteral("exec sleep 60"));
    frame();
    TranscriptTerminalView& view = session->terminalView();
    // A stream: several pieces within one frame.
    view.receiveOutput("\x1b[1;1Hone");
    view.receiveOutput("\x1b[2;1Htwo");
    view.receiveOutput("\x1b[3;1Hthree");
    window.grabWindow();
    const std::uint64_t drawn = item->rowsRebuilt();
    view.receiveOutput("\x1b[4;1Hfour");
    window.grabWindow();
    // The row written and the row the cursor left.
    EXPECT_EQ(item->rowsRebuilt(), drawn + 2);
}

TEST_F(TerminalItemFixture, WheelScrollsBackOrReportsToAProgramThatAskedForTheMouse) {
    start(QStringLiteral("i=0; while [ $i -lt 100 ]; do echo line$i; i=$((i+1)); done; exec sleep 60"));
    ASSERT_TRUE(screenHasRow(QStringLiteral("line99")));
    const QPointF inside = cellCenter(3, 2);
    QWheelEvent up(inside, window.mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(&window, &up);
    EXPECT_EQ(item->scrollOffset(), 3);
    QTest::keyClick(&window, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(item->scrollOffset(), 3 + item->rows() - 1);
    item->scrollToBottom();
    EXPECT_EQ(item->scrollOffset(), 0);
}

TEST_F(TerminalItemFixture, ScrolledBackViewStaysOnItsLinesWhileOutputGrows) {
    start(
        QStringLiteral("i=0; while [ $i -lt 100 ]; do echo line$i; i=$((i+1)); done; read x; "
                       "i=0; while [ $i -lt 10 ]; do echo more$i; i=$((i+1)); done; exec sleep 60"));
    ASSERT_TRUE(screenHasRow(QStringLiteral("line99")));
    item->setScrollOffset(5);
    const VtScreen& screen = item->screen();
    const QString shownTop = screen.bufferLine(screen.topVisibleRow() - 5).text();
    (void)session->terminalView().writeToProcess("\n");
    ASSERT_TRUE(screenHasRow(QStringLiteral("more9")));
    EXPECT_EQ(screen.bufferLine(screen.topVisibleRow() - item->scrollOffset()).text(), shownTop);
    EXPECT_GT(item->scrollOffset(), 5);
}

TEST_F(TerminalItemFixture, SelectionModeSelectsInsteadOfReportingTheMouse) {
    start(probeScript(QStringLiteral("\\033[?1000h\\033[?1006h"), 1));
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().text().contains("BEGIN"); }));
    item->setSelectionMode(true);
    EXPECT_TRUE(item->isSelectionMode());
    EXPECT_TRUE(session->isTextSelectionEnabled());
    const int row = rowOf(QStringLiteral("BEGIN"));
    ASSERT_GE(row, 0);
    QTest::mousePress(&window, Qt::LeftButton, {}, cellCenter(row, 0).toPoint());
    QTest::mouseMove(&window, cellCenter(row, 4).toPoint());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, cellCenter(row, 4).toPoint());
    EXPECT_EQ(item->selectedText(), QStringLiteral("BEGIN"));
    // Had the press been reported, the program would have read ESC first.
    (void)session->terminalView().writeToProcess("z");
    EXPECT_EQ(receivedHex(), QByteArray("7a"));
}

TEST_F(TerminalItemFixture, WheelBecomesAnSgrReportInMouseMode) {
    // Normal tracking (1000) with SGR encoding (1006), on the primary screen.
    start(probeScript(QStringLiteral("\\033[?1000h\\033[?1006h"), 10));
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().text().contains("BEGIN"); }));
    const QPointF cell = cellCenter(3, 2);
    QWheelEvent up(cell, window.mapToGlobal(cell), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(&window, &up);
    EXPECT_EQ(item->scrollOffset(), 0);
    EXPECT_EQ(receivedHex(), QByteArray("\x1b[<64;3;4M").toHex());
}

TEST_F(TerminalItemFixture, TitleFromTheProgramShowsAsPlainText) {
    start(QStringLiteral("printf '\\033]0;inv\\342\\200\\256gpj.exe\\007'; exec sleep 60"));
    ASSERT_TRUE(test::waitUntil([&] { return !item->title().isEmpty(); }));
    EXPECT_EQ(item->title(), QStringLiteral("invgpj.exe"));
}

TEST_F(TerminalItemFixture, TakesTheShortcutOverrideOfKeysItSends) {
    start();
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool taken;
    } cases[] = {
        {Qt::Key_C, Qt::ControlModifier, true},   {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_Up, Qt::NoModifier, true},       {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_Comma, Qt::MetaModifier, false},
    };
    for (const auto& c : cases) {
        QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers);
        override.ignore();
        QCoreApplication::sendEvent(item, &override);
        EXPECT_EQ(override.isAccepted(), c.taken) << c.key;
    }
}

TEST_F(TerminalItemFixture, RegistryHandsOutOneItemThatOutlivesItsHosts) {
    start(QStringLiteral("exec sleep 60"));
    EXPECT_EQ(registry->item(QVariant::fromValue(session->id)), item);
    EXPECT_EQ(registry->item(session->id.toString()), item);
    EXPECT_EQ(registry->item(session->id.toString(QUuid::WithoutBraces)), item);
    EXPECT_EQ(registry->item(QUuid::createUuid().toString()), nullptr);
    EXPECT_EQ(registry->item(QStringLiteral("not an id")), nullptr);

    // A second host takes the item over; the first never sizes it again.
    auto* second = new QQuickItem(window.contentItem());
    second->setSize(QSizeF(500, 200));
    item->adopt(second);
    EXPECT_EQ(item->parentItem(), second);
    EXPECT_EQ(item->host(), second);
    host->setSize(QSizeF(300, 300));
    EXPECT_EQ(item->size(), QSizeF(500, 200));
    item->release(host);
    EXPECT_EQ(item->parentItem(), second);

    const QPointer<TerminalItem> alive(item);
    delete second;
    ASSERT_TRUE(alive);
    EXPECT_EQ(item->parentItem(), nullptr);
    EXPECT_EQ(item->host(), nullptr);

    session.reset();
    EXPECT_FALSE(alive);
}

TEST_F(TerminalItemFixture, QmlHostAdoptsTheItemThroughTheSingleton) {
    start(QStringLiteral("exec sleep 60"));
    QQmlEngine engine;
    TerminalItemRegistry::install(engine, *registry);
    EXPECT_EQ(TerminalItemRegistry::of(engine), registry.get());
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Quillmere.UI
        Item {
            id: container
            width: 480; height: 200
            property string sessionID
            property var terminal: null
            function show() { terminal = TerminalItems.item(sessionID); terminal.adopt(container); terminal.focusTerminal() }
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"sessionID", item->sessionID()}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* container = qobject_cast<QQuickItem*>(object.get());
    container->setParentItem(window.contentItem());
    QMetaObject::invokeMethod(container, "show");
    EXPECT_EQ(item->parentItem(), container);
    EXPECT_EQ(item->size(), QSizeF(480, 200));
    EXPECT_EQ(container->property("terminal").value<QObject*>(), item);

    // The view goes; the item stays with its session.
    object.reset();
    engine.collectGarbage();
    QCoreApplication::processEvents();
    ASSERT_EQ(registry->existingItem(session->id), item);
    EXPECT_EQ(item->parentItem(), nullptr);
}

// Files dropped on the terminal reach the session's drop handler once each, image data
// as the PNG it was saved to; a drop of no file is refused. Every drag ends its hover.
TEST_F(TerminalItemFixture, DroppedFilesReachTheSessionAndOtherPayloadsAreRefused) {
    start(QStringLiteral("exec sleep 60"));
    QTemporaryDir images;
    item->setDroppedImageDirectory(images.path());
    clock.setNow(QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC));
    QFile named(QDir(home.path()).filePath(QStringLiteral("My File (1).png")));
    ASSERT_TRUE(named.open(QIODevice::WriteOnly));
    named.close();
    const QUrl file = QUrl::fromLocalFile(named.fileName());
    const QUrl saved = QUrl::fromLocalFile(QDir(images.path()).filePath(QStringLiteral("dropped-1767225600123.png")));
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);

    const struct {
        const char* name;
        std::function<void(QMimeData&)> fill;
        QList<QList<QUrl>> delivered;
    } cases[] = {
        {"a file whose name has spaces and brackets", [&](QMimeData& data) { data.setUrls({file}); }, {{file}}},
        {"two URLs of one path",
         [&](QMimeData& data) {
             data.setUrls({file, QUrl(QStringLiteral("file://") + home.path() + QStringLiteral("/./My File (1).png"))});
         },
         {{file}}},
        {"image data", [&](QMimeData& data) { data.setImageData(image); }, {{saved}}},
        {"plain text", [](QMimeData& data) { data.setText(QStringLiteral("My File (1).png")); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drops.clear();
        hovers.clear();
        QMimeData data;
        c.fill(data);
        EXPECT_EQ(dragAndDrop(data), !c.delivered.isEmpty());
        EXPECT_EQ(drops, c.delivered);
        EXPECT_EQ(hovers, (QList<bool>{true, false}));
    }
    EXPECT_EQ(QImage(saved.toLocalFile()).pixel(1, 1), image.pixel(1, 1));
}

// A drag that leaves the terminal ends its hover without a drop.
TEST_F(TerminalItemFixture, ADragThatLeavesEndsTheHover) {
    start(QStringLiteral("exec sleep 60"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(home.path())});
    const QPointF inside = cellCenter(1, 1);
    QDragEnterEvent enter(inside.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragLeaveEvent leave;
    QGuiApplication::sendEvent(&window, &leave);
    EXPECT_EQ(hovers, (QList<bool>{true, false}));
    EXPECT_TRUE(drops.isEmpty());
}

// A program that asked for every motion (1003, SGR) reads no report of the pointer
// passing over the terminal, and still reads a drag: press, motion and release.
TEST_F(TerminalItemFixture, HoverMotionNeverReachesAProgramTrackingEveryMotion) {
    const QByteArray drag = "\x1b[<0;2;3M\x1b[<32;5;3M\x1b[<0;5;3m";
    start(probeScript(QStringLiteral("\\033[?1003h\\033[?1006h"), int(drag.size()) + 1));
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().text().contains("BEGIN"); }));
    ASSERT_EQ(item->screen().modes().mouseTracking, VtMouseTracking::anyEvent);
    for (int column = 0; column < 8; ++column) QTest::mouseMove(&window, cellCenter(4, column).toPoint());
    QTest::mousePress(&window, Qt::LeftButton, {}, cellCenter(2, 1).toPoint());
    QTest::mouseMove(&window, cellCenter(2, 4).toPoint());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, cellCenter(2, 4).toPoint());
    for (int column = 8; column > 0; --column) QTest::mouseMove(&window, cellCenter(5, column).toPoint());
    (void)session->terminalView().writeToProcess("z");
    EXPECT_EQ(receivedHex(), (drag + "z").toHex());
}

}  // namespace
}  // namespace qm
