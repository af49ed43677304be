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

}  // namespace
}  // namespace qm
