#include <gtest/gtest.h>

#include <QDir>

#include "Foundation/Runtime/LogRedaction.h"

namespace qm {
namespace {

TEST(LogRedactionTest, WritesTheHomeFolderAsTildeAndNeverASecret) {
    const QString key = QStringLiteral("AIzaSyA-known_key_0123456789abcdefghij");
    const QString other = QStringLiteral("AIzaSyB0123456789abcdefghijklmnopqrstuv");
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"a path in the home", QStringLiteral("/home/me/app/quillmere(+0x1f)"),
         QStringLiteral("~/app/quillmere(+0x1f)")},
        {"the home alone, at the end", QStringLiteral("cwd=/home/me"), QStringLiteral("cwd=~")},
        {"the home, quoted", QStringLiteral("'/home/me' gone"), QStringLiteral("'~' gone")},
        {"a sibling whose name begins with the home's", QStringLiteral("/home/me2/x and /home/me.old"),
         QStringLiteral("/home/me2/x and /home/me.old")},
        {"a folder that ends with the home's path", QStringLiteral("/srv/home/me/x"), QStringLiteral("/srv/home/me/x")},
        {"the known key", QStringLiteral("key=") + key + QStringLiteral(" rejected"),
         QStringLiteral("key=[redacted] rejected")},
        {"the known key percent-encoded", QStringLiteral("?secret=top%20secret%21"),
         QStringLiteral("?secret=[redacted]")},
        {"a key the process never held", QStringLiteral("url?key=") + other, QStringLiteral("url?key=[redacted]")},
        {"plain text stays", QStringLiteral("SIGSEGV: Segmentation fault"),
         QStringLiteral("SIGSEGV: Segmentation fault")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogRedaction::redacted(c.text, {key, QStringLiteral("top secret!"), QString()},
                                         QStringLiteral("/home/me/")),
                  c.expected)
            << c.name;
    }
}

TEST(LogRedactionTest, TheUsersOwnHomeByDefaultAndNeverTheRoot) {
    const QString home = QDir::homePath();
    if (home != u"/") {
        EXPECT_EQ(LogRedaction::redacted(home + QStringLiteral("/.local/share/x")), QStringLiteral("~/.local/share/x"));
    }
    EXPECT_EQ(LogRedaction::redacted(QStringLiteral("/usr/lib/x"), {}, QStringLiteral("/")),
              QStringLiteral("/usr/lib/x"));
}

}  // namespace
}  // namespace qm
