#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include "Foundation/Runtime/ApplicationLog.h"

namespace qm::applicationlogtests {
namespace {

Q_LOGGING_CATEGORY(lcProbe, "com.quillmere.app.probe", QtInfoMsg)

QStringList terminal;

void toTerminal(QtMsgType, const QMessageLogContext&, const QString& message) { terminal.append(message); }

// Every message reaches the file, in order and with its level and category; the terminal
// hears only warnings and worse. The file is the user's alone, and a file grown large is
// kept beside the new one, never lost.
TEST(ApplicationLog, TheFileKeepsEveryMessageAndTheTerminalOnlyWarningsAndErrors) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("state/Quillmere/quillmere.log");
    {
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(folder.filePath("state/Quillmere")));
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(9 * 1024 * 1024, 'x'));
    }
    const QtMessageHandler before = qInstallMessageHandler(toTerminal);
    ASSERT_EQ(ApplicationLog::install(path), path);
    qCInfo(lcProbe, "event=started cards=3");
    qCDebug(lcProbe, "event=hidden");
    qCWarning(lcProbe, "event=binding_loop");
    qCritical("disk full");
    qInstallMessageHandler(before);

    EXPECT_EQ(terminal, (QStringList{"event=binding_loop", "disk full"}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" info com.quillmere.app.probe: event=started cards=3")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" warning com.quillmere.app.probe: event=binding_loop")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" critical disk full")) << lines[2].toStdString();
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
    EXPECT_EQ(QFile(path + ".1").size(), 9 * 1024 * 1024);

    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'799'000'000'123, Qt::UTC);
    EXPECT_EQ(ApplicationLog::line(QtInfoMsg, "default", "plain", time), "2027-01-03T18:13:20.123Z info plain");
}

}  // namespace
}  // namespace qm::applicationlogtests
