#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include <QFile>
#include <QTemporaryDir>

#include "App/Shell/DesktopLinks.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

namespace qm::desktoplinkstests {
namespace {

QStringList g_logged;

void record(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "com.quillmere.app.desktop-links") g_logged.append(message);
}

// The desktop's opener is a script on PATH, the only thing there: xdg-open as it refuses on
// a computer without a browser or file manager, one that opens, and none at all. The
// test's standard error is a file: the terminal a user started the application from.
class DesktopLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bin.isValid() && m_scratch.isValid());
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_bin.path()));
        g_logged.clear();
        m_previousHandler = qInstallMessageHandler(record);
        std::fflush(stderr);
        m_savedError = ::dup(STDERR_FILENO);
        const int terminal = ::open(QFile::encodeName(terminalPath()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(terminal, 0);
        ::dup2(terminal, STDERR_FILENO);
        ::close(terminal);
    }
    void TearDown() override {
        std::fflush(stderr);
        ::dup2(m_savedError, STDERR_FILENO);
        ::close(m_savedError);
        qInstallMessageHandler(m_previousHandler);
        qputenv("PATH", m_path);
    }

    void writeOpener(const std::optional<QByteArray>& body) {
        QFile script(m_bin.filePath(QStringLiteral("xdg-open")));
        if (!body) {
            script.remove();
            return;
        }
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + *body);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString terminalPath() const { return m_scratch.filePath(QStringLiteral("terminal")); }
    QString markPath() const { return m_scratch.filePath(QStringLiteral("opened")); }
    QByteArray read(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_bin;
    QTemporaryDir m_scratch;
    QByteArray m_path;
    QtMessageHandler m_previousHandler = nullptr;
    int m_savedError = -1;
};

TEST_F(DesktopLinksTest, WhatNothingOpensIsToldWithItsAddressAndWhatOpensIsNot) {
    const QByteArray refuses = "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    const QByteArray opens = "printf '%s' \"$1\" > '" + QFile::encodeName(markPath()) + "'\n";
    const QUrl link(QStringLiteral("https://example.com/key"));
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/srv/project"));
    struct Case {
        const char* name;
        std::optional<QByteArray> opener;
        QUrl address;
        // Empty: opened, nothing told.
        QString title;
        QString message;
        QString actionLabel;
    };
    const QList<Case> cases{
        {"no browser answers", refuses, link, QStringLiteral("Couldn't open the link"),
         QStringLiteral("No web browser on this computer answered. The address is https://example.com/key."),
         QStringLiteral("Copy address")},
        {"no file manager answers", refuses, folder, QStringLiteral("Couldn't show the folder"),
         QStringLiteral("No file manager on this computer answered. The folder is /srv/project."),
         QStringLiteral("Copy path")},
        {"no opener at all", std::nullopt, link, QStringLiteral("Couldn't open the link"),
         QStringLiteral("No web browser on this computer answered. The address is https://example.com/key."),
         QStringLiteral("Copy address")},
        {"a browser takes it", opens, link, {}, {}, {}},
        {"a file manager takes it", opens, folder, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        ErrorCenter errors(clock);
        g_logged.clear();
        QFile::remove(markPath());
        writeOpener(c.opener);
        DesktopLinks::open(c.address, errors);
        ASSERT_TRUE(test::waitUntil([&] {
            return !errors.toasts().isEmpty() ||
                   std::ranges::any_of(g_logged, [](const QString& line) { return line.contains("event=opened"); });
        }));
        if (c.title.isEmpty()) {
            EXPECT_TRUE(errors.toasts().isEmpty());
            EXPECT_EQ(QString::fromUtf8(read(markPath())),
                      c.address.isLocalFile() ? c.address.toLocalFile() : c.address.toString());
            continue;
        }
        ASSERT_EQ(errors.toasts().size(), 1);
        EXPECT_EQ(errors.toasts().first().title, c.title);
        EXPECT_EQ(errors.toasts().first().message, c.message);
        EXPECT_EQ(errors.toasts().first().actionLabel, c.actionLabel);
        if (c.opener) {
            // The opener's refusal is in the log, without the user's address or folder.
            EXPECT_TRUE(std::ranges::any_of(g_logged, [](const QString& line) {
                return line.contains(QStringLiteral("no method available for opening '<target>'"));
            })) << g_logged.join(u'\n').toStdString();
        }
        for (const QString& line : std::as_const(g_logged)) {
            EXPECT_FALSE(line.contains(QStringLiteral("example.com"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("/srv/project"))) << line.toStdString();
        }
    }
    std::fflush(stderr);
    EXPECT_FALSE(read(terminalPath()).contains("no method available")) << "the opener's words reach no terminal";
}

// A browser the opener starts writes to the same output for as long as it runs: what the
// application keeps of it stays a page, however much is written.
TEST_F(DesktopLinksTest, AChattyOpenerFillsNoMemoryAndIsStillTold) {
    writeOpener(
        "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' x >&2\n"
        "/usr/bin/stat -L -c %s /proc/$$/fd/2 > '" +
        QFile::encodeName(markPath()) + "'\nexit 3\n");
    ManualClock clock;
    ErrorCenter errors(clock);
    DesktopLinks::open(QUrl(QStringLiteral("https://example.com/key")), errors);
    ASSERT_TRUE(test::waitUntil([&] { return !errors.toasts().isEmpty(); }));
    EXPECT_EQ(errors.toasts().first().title, QStringLiteral("Couldn't open the link"));
    bool counted = false;
    const qint64 kept = read(markPath()).trimmed().toLongLong(&counted);
    ASSERT_TRUE(counted) << read(markPath()).toStdString();
    EXPECT_LE(kept, 4096);
    for (const QString& line : std::as_const(g_logged)) EXPECT_LT(line.size(), 2200) << line.size();
}

}  // namespace
}  // namespace qm::desktoplinkstests
