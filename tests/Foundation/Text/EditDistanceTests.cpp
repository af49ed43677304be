#include <gtest/gtest.h>

#include <QString>

#include "Foundation/Text/EditDistance.h"

namespace qm::UnicodeText::editDistanceTest {

TEST(EditDistance, CountsUserPerceivedCharacters) {
    struct Case {
        QString a;
        QString b;
        qsizetype distance;
    };
    const QString flag = QString::fromUtf8("\U0001F1EB\U0001F1F7");
    const QString decomposedE = QString::fromUtf8("e\u0301");
    const Case cases[] = {
        {"build", "buld", 1},
        {"build", "biuld", 2},  // a swap is two edits
        {"kitten", "sitting", 3},
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"Build", "build", 1},  // not folded
        // A flag and an accented letter are one character each, however many code units.
        {"go" + flag, "go", 1},
        {"caf" + decomposedE, "cafe", 1},
        {flag + flag, flag, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(characterEditDistance(c.a, c.b), c.distance) << c.a.toStdString() << " / " << c.b.toStdString();
}

}  // namespace qm::UnicodeText::editDistanceTest
