#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include "Support/OutsideTheUsersSession.h"

namespace qm::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void writeDatedFile(const QString& path, const QByteArray& bytes, qint64 secondsAgo) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    // Written out first: a later flush would date the file now.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
}

bool removeFolderOnceLeft(const QString& path, std::chrono::milliseconds limit) {
    return waitUntil([&path] { return QDir(path).removeRecursively(); }, limit);
}

QString binaryDirectory() { return QCoreApplication::applicationDirPath(); }

void rerunAsUnprivilegedUser() {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    ASSERT_FALSE(setpriv.isEmpty()) << "needs setpriv (package util-linux)";
    rerunCurrentTest({setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), QStringLiteral("--")},
                     QProcessEnvironment::systemEnvironment(), std::chrono::minutes(2));
}

void rerunCurrentTest(const QStringList& launcher, const QProcessEnvironment& environment,
                      std::chrono::milliseconds limit) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name =
        QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
    QProcessEnvironment ownSession = environment;
    ownSession.insert(QString::fromLatin1(kOwnSessionVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(ownSession);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList words = launcher;
    words << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + name;
    const QString program = words.takeFirst();
    child.start(program, words);
    ASSERT_TRUE(child.waitForStarted(10000)) << qPrintable(child.errorString());
    ASSERT_TRUE(child.waitForFinished(int(limit.count()))) << "the test's second run did not finish";
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(output);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    // Neither skipped nor filtered away: the test itself ran and passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << qPrintable(output);
}

CategoryLog::CategoryLog(const char* category) {
    s_category = category;
    s_messages.clear();
    s_previous = qInstallMessageHandler(&CategoryLog::handle);
}

CategoryLog::~CategoryLog() {
    qInstallMessageHandler(s_previous);
    s_category = nullptr;
}

void CategoryLog::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (s_category && context.category && qstrcmp(context.category, s_category) == 0) s_messages.append(message);
    if (s_previous) s_previous(type, context, message);
}

}  // namespace qm::test
