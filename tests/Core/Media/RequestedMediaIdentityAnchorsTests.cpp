#include <gtest/gtest.h>

#include <QString>

#include "Core/Media/RequestedMediaIdentityPolicy.h"

namespace qm::RequestedMediaIdentityPolicy::anchorsTest {

namespace {

TEST(RequestedMediaIdentityAnchors, PhoneticKeyIsAConsonantSkeleton) {
    const struct {
        QString text;
        QString key;
    } cases[] = {
        {"knight", "knjt"},
        {"harbour", "rbr"},
        {"harbor", "rbr"},
        {"photograph", "ftjrf"},
        {"schooling", "slnj"},
        {"moonlight", "mnljt"},
        {"lanterns", "lntrns"},
        // Dropped letters and skipped characters do not end a run.
        {"kick", "k"},
        {"Kick-Kick!", "k"},
        {"watch", "wj"},
        {"quick", "k"},
        {"Zhivago", "swj"},
        // Case and diacritics fold before the classes apply.
        {QStringLiteral("CAFÉ"), "kf"},
        {QStringLiteral("Cafe\u0301"), "kf"},
        {"track 42", "trk42"},
        {"aeiou yh", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(phoneticAnchorKey(c.text), c.key) << c.text.toStdString();
}

TEST(RequestedMediaIdentityAnchors, EditDistanceCountsUserPerceivedCharacters) {
    const struct {
        QString a;
        QString b;
        qsizetype distance;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"kitten", "sitting", 3},
        {"colour", "color", 1},
        {"harbourlights", "harborlites", 4},
        // A decomposed accent is one character, not two.
        {QStringLiteral("cafe\u0301"), "cafe", 1},
        {QStringLiteral("\U0001F3B5x"), "x", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b.toStdString() << " / " << c.a.toStdString();
    }
}

TEST(RequestedMediaIdentityAnchors, SlotAnchorAcceptsCloseWritingOrCloseSound) {
    const struct {
        const char* observed;
        const char* expected;
        qsizetype minimumKey;
        bool anchored;
    } cases[] = {
        {"colour", "color", 4, true},               // one edit in six characters
        {"moonlite", "moonlight", 4, true},         // mnlt against mnljt
        {"seaside", "seasight", 4, false},          // sd and sjt are too short
        {"seaside", "seasight", 2, false},          // sd against sjt: one key edit is too many for three
        {"cat", "cut", 4, true},                    // short texts: one edit
        {"cat", "cart", 4, true},                   // four characters allow one edit
        {"ab", "abcd", 4, false},                   // two characters longer
        {"abc", "xyz", 4, false},                   // keys too short to rescue it
        {"harbourlights", "harborlites", 4, true},  // rbrljts against rbrlts
        {"harbourlights", "harborlites", 8, false},
        {"same", "same", 99, true},
        {"", "", 0, false},
        {"", "song", 0, false},
        {"song", "", 0, false},
        {"northlantern", "southwind", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.observed) + " / " + c.expected);
        EXPECT_EQ(strongSlotAnchor(c.observed, c.expected, c.minimumKey), c.anchored);
    }
}

TEST(RequestedMediaIdentityAnchors, ArtistAnchorLeansOnASharedNameBeforeTheSlotTest) {
    const struct {
        const char* observed;
        const char* expected;
        bool anchored;
    } cases[] = {
        {"north lantern", "North Lanterns", true},   // shares "north"
        {"North-Lanterns", "north lanterns", true},  // same compact form
        {"nort lantrn", "North Lanterns", true},     // no shared word; 3 edits in 13
        {"nort lntrn", "North Lanterns", true},      // nrtlntrn against nrtlntrns
        {"nord lampions", "North Lanterns", false},
        // A shared word of more than 3 characters allows two edits in five characters, more
        // than the slot test would (4 edits in 13 here), but a shared word alone is not enough.
        {"blue river band", "blue rivers", true},
        {"the band", "band of gold", false},
        {"the cure", "the curd", true},  // "the" is too short to share, but one edit in seven passes
        {"", "North Lanterns", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.observed) + " / " + c.expected);
        EXPECT_EQ(strongArtistSlotAnchor(c.observed, c.expected), c.anchored);
    }
}

TEST(RequestedMediaIdentityAnchors, PairedAnchorNeedsASpokenArtistCloseToBoth) {
    const struct {
        const char* intent;
        const char* title;
        const char* artist;
        bool anchored;
    } cases[] = {
        {"play moonlite by north lantern", "Moonlight", "North Lanterns", true},
        {"play moonlite by nort lantrn on spotify", "Moonlight", "North Lanterns", true},
        {"play moonlite", "Moonlight", "North Lanterns", false},  // no spoken artist
        {"play moonlite by north lantern", "Moonlight", "Southern Skies", false},
        {"play seaside by north lantern", "Seasight", "North Lanterns", false},
        // Titles under 5 and artists under 3 compact characters never anchor.
        {"play rain by north lantern", "Rain", "North Lanterns", false},
        {"play moonlight by ab", "Moonlight", "AB", false},
        {"play moonlight by abc", "Moonlight", "ABC", true},
        {"", "Moonlight", "North Lanterns", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.intent) + " / " + c.title + " / " + c.artist);
        EXPECT_EQ(hasStrongPairedPhoneticAnchor(c.intent, c.title, c.artist), c.anchored);
    }
}

TEST(RequestedMediaIdentityAnchors, TitleAnchorComparesWritingOnly) {
    const struct {
        const char* intent;
        const char* title;
        bool anchored;
    } cases[] = {
        {"play the colour of night", "The Color of Night", true},
        {"play harbor lights", "Harbour Lights", true},
        {"play moonlite", "Moonlight", false},  // close in sound only
        {"play moonlight by north lantern", "Moonlight", true},
        {"play moonlite by north lantern", "Moonlight", false},
        // A spoken title under 5 characters is ignored, though one edit from the title; a
        // structured title under 5 never anchors, even when spoken exactly.
        {"play rain", "Rains", false},
        {"play rainy", "Rains", true},
        {"play rain", "Rain", false},
        {"play rain by the river", "Rain", false},
        {"", "Moonlight", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.intent) + " / " + c.title);
        EXPECT_EQ(hasStrongTitleAnchor(c.intent, c.title), c.anchored);
    }
}

}  // namespace

}  // namespace qm::RequestedMediaIdentityPolicy::anchorsTest
