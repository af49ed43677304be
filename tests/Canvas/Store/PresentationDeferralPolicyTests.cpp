#include <gtest/gtest.h>

#include <QString>

#include "Canvas/Store/PresentationDeferralPolicy.h"

namespace qm::presentationdeferralpolicytests {
namespace {

TEST(PresentationDeferralPolicyTest, PasteAndImagePlaceholdersAreFoundAsTheAgentsWriteThem) {
    struct Case {
        const char* draft;
        bool expected;
    };
    const QList<Case> cases = {
        {"[Pasted text +12 lines]", true},
        {"explain this [pasted 12 lines] please", true},
        {"[Image #1]", true},
        {"see [IMAGE]", true},
        {"[iMaGe 2]", true},
        {"[pasted]", true},
        {"[pastedtext 12 lines]", false},
        {"[images]", false},
        {"[pasted_text]", false},
        {"[pasted2]", false},
        {"[Pasted text +12 lines", false},
        {"[Pasted text\n+12 lines]", false},
        {"[ pasted text ]", false},
        {"pasted text]", false},
        {"[note] [image #1]", true},
        {"[pastedtext] then [image 1]", true},
        {"[pasted text [image 1]", true},
        {"[pasted, then a line end\n]", false},
        {"", false},
        {"plain draft", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PresentationDeferralPolicy::holdsAttachmentPlaceholder(QString::fromUtf8(c.draft)), c.expected)
            << c.draft;
    }
    // A letter outside ASCII still continues the word.
    EXPECT_FALSE(PresentationDeferralPolicy::holdsAttachmentPlaceholder(u"[pastedé 1]"));
}

TEST(PresentationDeferralPolicyTest, LongDraftsWithManyOpenBracketsStayFast) {
    // 100,000 characters of brackets that never close: each is looked at once.
    QString unclosed;
    while (unclosed.size() < 100000) unclosed += QStringLiteral("[pasted ");
    EXPECT_FALSE(PresentationDeferralPolicy::holdsAttachmentPlaceholder(unclosed));
    EXPECT_TRUE(PresentationDeferralPolicy::holdsAttachmentPlaceholder(unclosed + u']'));
    QString lines;
    while (lines.size() < 100000) lines += QStringLiteral("[image 1\n");
    EXPECT_FALSE(PresentationDeferralPolicy::holdsAttachmentPlaceholder(lines));
}

}  // namespace
}  // namespace qm::presentationdeferralpolicytests
