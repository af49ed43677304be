// The real application binding what a call will touch before it acts, end to end: the
// model, served by the local fake of the Live service, asks for a shortcut with a menu
// path while another program is in front, for files through a link and a pipe, and for
// a deletion the user never asked for. The application drives the private display's own desktop layer (X11, XTEST and
// the accessibility bus), as it drives a user's desktop.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kBindingRunKey[] = "AIzaBindingRunTestKey00000000000000000";
// The lines a file holds; none when it is missing.
QStringList linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

class BindingRunTest : public RealDesktopRunTest {
protected:
    ~BindingRunTest() override {
        if (m_probe.state() == QProcess::NotRunning) return;
        m_probe.kill();
        m_probe.waitForFinished(5000);
    }

    void startWithRequest(const QString& request) {
        RealDesktopRunTest::startWithRequest(request, QString::fromLatin1(kBindingRunKey));
    }

    // The shortcut probe, installed as the application "Shortcut probe", recording its
    // presses into `record`, started and in front.
    void startProbeInFront(const QString& record) {
        ASSERT_NO_FATAL_FAILURE(installApplication(QStringLiteral("org.example.shortcut-probe"),
                                                   QStringLiteral("Shortcut probe"),
                                                   QStringLiteral(QM_TEST_PROGRAMS_DIR "/shortcut-probe")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_probe.setProcessEnvironment(environment);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_probe.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/shortcut-probe"), {QStringLiteral("--record"), record});
        ASSERT_TRUE(m_probe.waitForStarted(5000));
        ASSERT_TRUE(bringToFront(m_probe.processId(), QStringLiteral("Shortcut probe")))
            << "the probe's window never came to the front";
    }

    QProcess m_probe;
};

TEST_F(BindingRunTest, AMenuPathOnTheFrontWindowIsRefusedAndNoKeyReachesIt) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));

    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("save it from the file menu")));
    const QString presses = m_home.filePath(QStringLiteral("presses"));
    ASSERT_NO_FATAL_FAILURE(startProbeInFront(presses));

    // The model's shortcut with a menu path, while no listing of the probe's controls was
    // ever made: only the front window binds, and a menu needs an observed one.
    ASSERT_NO_FATAL_FAILURE(
        call(QStringLiteral("k1"), QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("menu")},
                         {QStringLiteral("keys"), QStringLiteral("ctrl+s")},
                         {QStringLiteral("menu_path"), QJsonArray{QStringLiteral("File"), QStringLiteral("Save")}}}));
    const std::optional<QJsonObject> answer = onlyAnswer(QStringLiteral("k1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(
        *answer,
        (QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                     {QStringLiteral("effect_committed"), false},
                     {QStringLiteral("error"), QStringLiteral("The menu path needs one exact observed app window.")}}))
        << compact(*answer).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(linesOf(presses).isEmpty()) << "the probe got " << linesOf(presses).size() << " Ctrl+S";

    // The probe was in front and listening all along: a user's own Ctrl+S reaches it.
    ASSERT_TRUE(xInput({QStringLiteral("+Control_L"), QStringLiteral("s"), QStringLiteral("-Control_L")}));
    EXPECT_TRUE(waitUntil([&] { return linesOf(presses).size() == 1; }, 10s))
        << "the probe counted " << linesOf(presses).size() << " presses of the user's own Ctrl+S";
}

TEST_F(BindingRunTest, AReadFollowsALinkRefusesAPipeWithoutHangingAndTrashesNothingUnasked) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString noteText = QStringLiteral("The harbour opens at six.");
    {
        QFile note(folder.filePath(QStringLiteral("draft.txt")));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write(noteText.toUtf8());
    }
    const QString link = folder.filePath(QStringLiteral("notes"));
    ASSERT_TRUE(QFile::link(QStringLiteral("draft.txt"), link));
    const QString pipe = folder.filePath(QStringLiteral("pipe"));
    // Nobody ever writes into it: a read that opened it for reading would wait forever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("read the file notes and then the file pipe")));
    const auto read = [](const QString& path) {
        return QJsonObject{{QStringLiteral("action"), QStringLiteral("read")}, {QStringLiteral("path"), path}};
    };

    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("f1"), QStringLiteral("file_tool"), read(link)));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("f2"), QStringLiteral("file_tool"), read(pipe)));
    // Still answering after the pipe.
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("f3"), QStringLiteral("file_tool"), read(link)));
    // The model proposes what the user never asked for: the note goes nowhere.
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("f4"), QStringLiteral("file_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("trash")},
                                             {QStringLiteral("path"), folder.filePath(QStringLiteral("draft.txt"))}}));

    for (const char* id : {"f1", "f3"}) {
        const std::optional<QJsonObject> note = onlyAnswer(QString::fromLatin1(id));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->value(QStringLiteral("content")).toString(), noteText)
            << id << ": " << compact(*note).toStdString() << "\n"
            << m_app->log().toStdString();
    }
    const std::optional<QJsonObject> refused = onlyAnswer(QStringLiteral("f2"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (QJsonObject{{QStringLiteral("error"),
                                      QStringLiteral("That file could not be bound to one exact local filesystem "
                                                     "entry. Name its explicit path and try again.")},
                                     {QStringLiteral("status"), QStringLiteral("failed")}}))
        << compact(*refused).toStdString() << "\n"
        << m_app->log().toStdString();
    const std::optional<QJsonObject> unasked = onlyAnswer(QStringLiteral("f4"));
    ASSERT_TRUE(unasked);
    EXPECT_EQ(unasked->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*unasked).toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("draft.txt")))) << "the note was trashed";
}

}  // namespace
}  // namespace qm::test
