#include <gtest/gtest.h>

#include "PersonalDataServer/VCardText.h"

namespace qm::vcardtexttests {
namespace {

TEST(VCardText, ReadsTheFieldsAsTheFormatWritesThem) {
    const struct {
        const char* what;
        const char* text;
        VCardFields expected;
    } cases[] = {
        {"plain, with CRLF",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u-1\r\nFN:Ann Smith\r\nTEL;TYPE=CELL:+1 555 0100\r\n"
         "EMAIL;TYPE=WORK:ann@example.com\r\nEND:VCARD",
         {"u-1", "Ann Smith", {"+1 555 0100"}, {"ann@example.com"}}},
        {"folded lines, escapes and LF alone",
         "BEGIN:VCARD\nFN:Smith\\, Ann\\nsecond line\nTEL:+1 555\n  0101\nEND:VCARD\n",
         {"", "Smith, Ann\nsecond line", {"+1 555 0101"}, {}}},
        {"groups, lower case, a quoted colon in a parameter",
         "item1.tel;x-label=\"home: main\":+1 555 0102\r\nItem2.Email:a@b.c\r\n",
         {"", "", {"+1 555 0102"}, {"a@b.c"}}},
        {"empty values and other fields left out",
         "TEL:\r\nTEL: \r\nNOTE:TEL:+1 555 9999\r\nX-TEL:+1\r\nTELEX:+2\r\nTEL:+1 555 0103\r\n",
         {"", "", {"+1 555 0103"}, {}}},
        {"a name in UTF-8", "FN:Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m\r\n", {"", "Zoë Ångström", {}, {}}},
        {"no colon at all", "FN\r\nTEL;TYPE=CELL\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readVCardFields(c.text, 10), c.expected);
    }
}

TEST(VCardText, CountsWhatItDoesNotKeep) {
    std::string text = "BEGIN:VCARD\r\nFN:Ann\r\n";
    for (int i = 0; i < 20000; ++i) text += "TEL:+1 555 " + std::to_string(i) + "\r\n";
    text += "TEL:\r\nEMAIL:a@b.c\r\nEMAIL:d@e.f\r\nEND:VCARD\r\n";
    const VCardFields read = readVCardFields(text, 2);
    EXPECT_EQ(read.phones, (QStringList{"+1 555 0", "+1 555 1"}));
    EXPECT_EQ(read.phonesLeftOut, 19998);
    EXPECT_EQ(read.emails, (QStringList{"a@b.c", "d@e.f"}));
    EXPECT_EQ(read.emailsLeftOut, 0);
}

}  // namespace
}  // namespace qm::vcardtexttests
