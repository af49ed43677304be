#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Vt/VtEmulator.h"
#include "Vt/VtTestHelpers.h"

namespace qm {
namespace {

// Structure that every operation must keep: the cursor and region on the
// screen, full rows, and wide characters always whole.
std::string brokenInvariant(const VtScreen& screen) {
    if (screen.cursorRow() < 0 || screen.cursorRow() >= screen.rows()) return "cursor row";
    if (screen.cursorColumn() < 0 || screen.cursorColumn() >= screen.columns()) return "cursor column";
    if (screen.scrollTop() < 0 || (screen.scrollTop() >= screen.scrollBottom() && screen.rows() > 1) ||
        screen.scrollBottom() >= screen.rows()) {
        return "scroll region";
    }
    for (int row = 0; row < screen.rows(); ++row) {
        const VtLine& line = screen.line(row);
        if (line.size() != screen.columns()) return "row width at " + std::to_string(row);
        for (int column = 0; column < line.size(); ++column) {
            if (line[column].isWide() && (column + 1 >= line.size() || !line[column + 1].isWideTrailer())) {
                return "wide character without its second half";
            }
            if (line[column].isWideTrailer() && (column == 0 || !line[column - 1].isWide())) {
                return "second half without its wide character";
            }
        }
    }
    return {};
}

// Random bytes, weighted towards what makes sequences: escapes, brackets,
// digits, separators, controls and UTF-8 lead bytes.
std::string noise(std::mt19937& random, std::size_t size) {
    static constexpr std::string_view interesting =
        "\x1b\x1b\x1b[[[]]];;;:?>?0123456789\r\n\b\t\x07\x18\x0e\x0f Pmh@ABCDHJKLMPSTXZbcdfghlnrsu#(78";
    std::string out(size, '\0');
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> pickInteresting(0, interesting.size() - 1);
    for (char& c : out) {
        const int k = kind(random);
        if (k < 4) {
            c = interesting[pickInteresting(random)];
        } else if (k < 7) {
            c = char(0x20 + byte(random) % 0x5F);
        } else {
            c = char(byte(random));
        }
    }
    return out;
}

TEST(VtRobustness, RandomBytesKeepTheScreenWhole) {
    std::mt19937 random(7);
    VtEmulator emulator(80, 24, 500);
    QByteArray replies;
    emulator.setReplyHandler([&](QByteArrayView bytes) { replies.append(bytes); });
    std::uniform_int_distribution<std::size_t> chunkSize(1, 4096);
    std::uniform_int_distribution<int> dimension(1, 120);
    constexpr std::size_t total = 6 * 1024 * 1024;
    std::size_t fed = 0;
    int chunks = 0;
    while (fed < total) {
        const std::string chunk = noise(random, chunkSize(random));
        test::feed(emulator, chunk);
        fed += chunk.size();
        const VtScreen& screen = emulator.screen();
        ASSERT_GE(screen.cursorRow(), 0);
        ASSERT_LT(screen.cursorRow(), screen.rows());
        ASSERT_GE(screen.cursorColumn(), 0);
        ASSERT_LT(screen.cursorColumn(), screen.columns());
        if (++chunks % 64 == 0) {
            ASSERT_EQ(brokenInvariant(screen), "") << "after " << fed << " bytes";
            // Readers walk the whole buffer.
            (void)screen.text({0, 0}, {screen.columns() - 1, screen.bufferRowCount() - 1});
            ASSERT_LE(screen.scrollbackLength(), 500);
        }
        if (chunks % 200 == 0) emulator.resize(dimension(random), dimension(random) / 4 + 1);
        if (chunks % 1000 == 0) replies.clear();
    }
    EXPECT_EQ(brokenInvariant(emulator.screen()), "");
}

TEST(VtRobustness, TinyScreens) {
    std::mt19937 random(11);
    for (const auto& [columns, rows] : {std::pair{1, 1}, {2, 1}, {1, 3}, {3, 2}}) {
        VtEmulator emulator(columns, rows);
        for (int i = 0; i < 200; ++i) {
            test::feed(emulator, noise(random, 512));
            test::feed(emulator, "\xe4\xb8\xad\xcc\x81\x1b[5@\xe4\xb8\xad\x1b[2P");
            ASSERT_EQ(brokenInvariant(emulator.screen()), "") << columns << "x" << rows;
        }
    }
}

}  // namespace
}  // namespace qm
