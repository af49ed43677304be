#include <gtest/gtest.h>

#include "UI/Window/WindowFrameAutosave.h"

namespace qm {
namespace {

TEST(WindowFrameAutosaveTest, StoredTextsReadBackAsFramesOrNothing) {
    const struct {
        const char* text;
        std::optional<QRect> frame;
    } cases[] = {
        {"120 70 1200 760 0 0 1600 1000", QRect(120, 70, 1200, 760)},
        {"-300 -20 1000 700", QRect(-300, -20, 1000, 700)},
        {"  1 2  3 4 ", QRect(1, 2, 3, 4)},
        {"", std::nullopt},
        {"1 2 3", std::nullopt},
        {"1 2 3 4 5", std::nullopt},
        {"1 2 0 4", std::nullopt},
        {"1 2 3 -4", std::nullopt},
        {"1 2 3.5 4", std::nullopt},
        {"1 2 3 4 0 0 x 600", std::nullopt},
        {"99999999999 2 3 4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrameAutosave::parse(QString::fromLatin1(c.text)), c.frame) << c.text;
}

TEST(WindowFrameAutosaveTest, FormattedFrameReadsBackAndKeyCarriesTheName) {
    const QRect frame(-40, 25, 1440, 900);
    const QString text = WindowFrameAutosave::format(frame, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(text, QStringLiteral("-40 25 1440 900 0 0 1920 1080"));
    EXPECT_EQ(WindowFrameAutosave::parse(text), frame);
    EXPECT_EQ(WindowFrameAutosave::defaultsKey(QStringLiteral("QuillmereMain")),
              QStringLiteral("NSWindow Frame QuillmereMain"));
}

TEST(WindowFrameAutosaveTest, AFrameIsFittedToTheScreenItLiesOn) {
    const QRect laptop(0, 0, 1280, 800);
    const QRect leftScreen(-1920, 0, 1920, 1080);
    const struct {
        QRect frame;
        QRect available;
        QRect fitted;
    } cases[] = {
        {QRect(100, 50, 1000, 700), laptop, QRect(100, 50, 1000, 700)},          // fits: stays
        {QRect(-80, -50, 1440, 900), laptop, QRect(0, 0, 1280, 800)},            // larger than the screen
        {QRect(600, 300, 1000, 700), laptop, QRect(280, 100, 1000, 700)},        // hangs off the bottom right
        {QRect(-1800, 40, 1200, 800), leftScreen, QRect(-1800, 40, 1200, 800)},  // a screen left of the first
        {QRect(-500, 40, 1200, 800), leftScreen, QRect(-1200, 40, 1200, 800)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowFrameAutosave::fittedFrame(c.frame, c.available), c.fitted)
            << WindowFrameAutosave::format(c.frame, c.available).toStdString();
    }
}

}  // namespace
}  // namespace qm
