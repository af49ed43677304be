#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTemporaryDir>

#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/XdgFileLauncher.h"
#include "Support/TestSupport.h"

namespace qm::xdgfilelaunchertests {
namespace {

using test::waitUntil;

// The file manager's side of ShowItems, on a connection of its own.
class FakeFileManager final : public QDBusVirtualObject {
public:
    explicit FakeFileManager(QDBusConnection connection) : m_connection(std::move(connection)) {}
    ~FakeFileManager() override {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }
    bool start() {
        return m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2) return false;
        shown.append(message.arguments().at(0).toStringList());
        connection.send(message.createReply());
        return true;
    }

    QList<QStringList> shown;

private:
    QDBusConnection m_connection;
};

// An xdg-open first on PATH that writes down what it was given, so nothing is opened.
class XdgFileLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        record = m_dir.filePath("opened");
        const QString opener = m_dir.filePath("xdg-open");
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
        script.close();
        ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_savedPath);
    }
    void TearDown() override { qputenv("PATH", m_savedPath); }

    QStringList opened() const {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QString record;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
};

TEST_F(XdgFileLauncherTest, OpensWithTheDefaultHandlerOnlyAbsolutePaths) {
    test::PrivateSessionBus bus;
    XdgFileLauncher launcher(bus.isRunning() ? bus.connect("client") : QDBusConnection(QString()));
    EXPECT_FALSE(launcher.open("-v"));
    EXPECT_FALSE(launcher.open("relative/file.txt"));
    EXPECT_FALSE(launcher.open(QStringLiteral("/tmp/a%1b").arg(QChar(u'\0'))));
    EXPECT_TRUE(launcher.open("/home/me/Report -final.pdf"));
    ASSERT_TRUE(waitUntil([&] { return !opened().isEmpty(); }));
    EXPECT_EQ(opened(), QStringList{"/home/me/Report -final.pdf"});
}

TEST_F(XdgFileLauncherTest, RevealsThroughTheFileManagerElseOpensTheFolder) {
    test::PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
    XdgFileLauncher launcher(bus.connect("client"));
    {
        FakeFileManager manager(bus.connect("files"));
        ASSERT_TRUE(manager.start());
        EXPECT_TRUE(launcher.reveal("/home/me/My Files/a b.txt"));
        ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
        EXPECT_EQ(manager.shown, (QList<QStringList>{{"file:///home/me/My%20Files/a%20b.txt"}}));
    }
    EXPECT_TRUE(opened().isEmpty());
    // No file manager on the bus: its folder opens instead.
    EXPECT_TRUE(launcher.reveal("/home/me/Downloads/Tool.AppImage"));
    ASSERT_TRUE(waitUntil([&] { return !opened().isEmpty(); }));
    EXPECT_EQ(opened(), QStringList{"/home/me/Downloads"});
    EXPECT_FALSE(launcher.reveal("-x"));
}

}  // namespace
}  // namespace qm::xdgfilelaunchertests
