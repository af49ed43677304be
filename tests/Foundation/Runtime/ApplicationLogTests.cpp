#include <gtest/gtest.h>

#include <utility>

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

// What the browser engine module says of its own build as it loads, and of drawing pages
// without OpenGL, stays in the file; a warning that only names one of its types, or reads
// like the note, still reaches the terminal.
TEST(ApplicationLog, TheBrowserEnginesLoadNotesStayInTheFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("quillmere.log");
    const struct {
        const char* message;
        bool onTerminal;
    } cases[] = {
        {"QWebEngineCertificateError is neither a QObject, nor default- and copy-constructible. You should not use it "
         "as a QML type.",
         false},
        {"QWebEngineLoadingInfo is neither a QObject, nor default- and copy-constructible. You should not use it as a "
         "QML type.",
         false},
        // The engine's note, with the line feed it ends in, as it opens a page on the software renderer.
        {"No suitable graphics backend found\n", false},
        {"QWebEngineProfile: the page's download could not be saved", true},
        {"No suitable graphics backend found for the capture", true},
        {"Binding loop detected for property \"height\"", true},
    };
    terminal.clear();
    const QtMessageHandler before = qInstallMessageHandler(toTerminal);
    ASSERT_EQ(ApplicationLog::install(path), path);
    for (const auto& c : cases) qWarning("%s", c.message);
    qInstallMessageHandler(before);
    const QStringList heard = std::exchange(terminal, {});

    QStringList shown;
    for (const auto& c : cases)
        if (c.onTerminal) shown.append(QString::fromUtf8(c.message));
    EXPECT_EQ(heard, shown);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).size(), std::size(cases));
}

}  // namespace
}  // namespace qm::applicationlogtests
