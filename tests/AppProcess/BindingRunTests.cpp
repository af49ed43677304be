// The real application binding what a call will touch before it acts, end to end: the
// model, served by the local fake of the Live service, asks for a shortcut with a menu
// path while another program is in front, for files through a link and a pipe, and for
// a deletion the user never asked for. The application drives the private display's own desktop layer (X11, XTEST and
// the accessibility bus), as it drives a user's desktop.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kBindingRunKey[] = "AIzaBindingRunTestKey00000000000000000";
constexpr char kAccessibilityLauncher[] = "/usr/libexec/at-spi-bus-launcher";

// The accessibility bus's launcher on this test's own session bus: the application counts
// itself allowed to drive other programs once that bus answers.
class AccessibilityBusLauncher {
public:
    ~AccessibilityBusLauncher() {
        if (m_launcher.state() == QProcess::NotRunning) return;
        // The launcher takes its bus down with it.
        m_launcher.terminate();
        if (!m_launcher.waitForFinished(5000)) {
            m_launcher.kill();
            m_launcher.waitForFinished(5000);
        }
    }

    static bool isInstalled() { return QFile::exists(QString::fromLatin1(kAccessibilityLauncher)); }

    // False when the launcher did not come up or its bus has no address.
    bool start(const QString& display) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        m_launcher.setProcessEnvironment(environment);
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start(QString::fromLatin1(kAccessibilityLauncher), {QStringLiteral("--launch-immediately")});
        if (!m_launcher.waitForStarted(5000)) return false;
        return waitUntil([] {
            // Asked only once the launcher owns its name: a question before would have the
            // session bus start a launcher of its own.
            const QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
            if (!names || !names->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value()) return false;
            const QDBusMessage reply = QDBusConnection::sessionBus().call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                QDBus::Block, 1000);
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   !reply.arguments().first().toString().isEmpty();
        });
    }

private:
    QProcess m_launcher;
};

// The lines a file holds; none when it is missing.
QStringList linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

class BindingRunTest : public DesktopRunTest {
protected:
    ~BindingRunTest() override {
        if (m_probe.state() == QProcess::NotRunning) return;
        m_probe.kill();
        m_probe.waitForFinished(5000);
    }

    // The application on the private display, driving that display's desktop, with the
    // accessibility bus up and `request` typed: its session is `m_session`.
    void startWithRequest(const QString& request) {
        ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
        // The window list and the active window are the window manager's to keep.
        ASSERT_TRUE(startWindowManager()) << "openbox did not start (scripts/bootstrap installs it)";
        ASSERT_TRUE(m_accessibility.start(m_display)) << "the accessibility bus did not come up";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_NO_FATAL_FAILURE(prepareHome(m_home.path(), QString::fromLatin1(kBindingRunKey)));
        const QString programs = m_home.filePath(QStringLiteral("programs"));
        ASSERT_TRUE(QDir().mkpath(programs));

        m_server = std::make_unique<FakeLiveServer>(m_identity);
        m_app = std::make_unique<AppProcess>(m_home.path());
        showOnDesktop(*m_app, programs);
        // Not the scripted desktop a harness run has otherwise: the display's own.
        m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_DESKTOP"), QStringLiteral("x11"));
        m_app->useFakeLiveServer(*m_server, m_identity);
        m_app->start({QStringLiteral("--voice-harness")});
        ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=bootstrap"), 40s)) << m_app->log().toStdString();
        ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << m_app->log().toStdString();

        ASSERT_TRUE(typeRequest(request)) << "the keyboard button did not open the composer\n"
                                          << m_app->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !m_server->connections().empty(); }, 30s))
            << "the typed request opened no session\n"
            << m_app->log().toStdString();
        m_session = m_server->connections().back().get();
        ASSERT_TRUE(reachedService(*m_session, request.toUtf8().constData())) << m_app->log().toStdString();
    }

    // The shortcut probe, installed as the application "Shortcut probe", recording its
    // presses into `record`, started and in front.
    void startProbeInFront(const QString& record) {
        // The application knows a program in front by its desktop entry, as on a user's desktop.
        const QString applications = m_home.filePath(QStringLiteral("data/applications"));
        ASSERT_TRUE(QDir().mkpath(applications));
        QFile entry(applications + QStringLiteral("/org.example.shortcut-probe.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Shortcut probe\nExec=" QM_TEST_PROGRAMS_DIR
                    "/shortcut-probe\n");
        entry.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_probe.setProcessEnvironment(environment);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_probe.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/shortcut-probe"), {QStringLiteral("--record"), record});
        ASSERT_TRUE(m_probe.waitForStarted(5000));
        const qint64 pid = m_probe.processId();
        X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
        // A window that maps before the window manager has taken it is not given the focus:
        // it is asked for until the probe's window is the active one.
        const bool inFront = waitUntil(
            [&] {
                const auto active = windows.activeWindow();
                if (active && *active && (*active)->ownerPid == pid &&
                    (*active)->title == QLatin1String("Shortcut probe"))
                    return true;
                if (const auto all = windows.windows())
                    for (const DesktopWindow& window : *all)
                        if (window.ownerPid == pid && window.onScreen) (void)windows.requestActivation(window.id);
                QThread::msleep(50);
                return false;
            },
            20s);
        ASSERT_TRUE(inFront) << "the probe's window never came to the front";
    }

    // Sends the call and waits for its first answer.
    void call(const QString& id, const QString& tool, const QJsonObject& args) {
        m_server->sendToolCall(id, tool, args);
        ASSERT_TRUE(waitUntil([&] { return !m_session->toolResponses(id).isEmpty(); }, 40s))
            << "the call " << id.toStdString() << " was never answered\n"
            << m_app->log().toStdString();
    }

    // The one answer to call `id`, after a late second one had time to come.
    std::optional<QJsonObject> onlyAnswer(const QString& id) {
        waitUntil([] { return false; }, 2s);
        const QList<QJsonObject> answers = m_session->toolResponses(id);
        EXPECT_EQ(answers.size(), 1) << id.toStdString() << "\n" << m_app->log().toStdString();
        if (answers.size() != 1) return std::nullopt;
        // The session adds the world's state to the answers it sends; the rest is the gate's.
        QJsonObject answer = answers.front();
        answer.remove(QStringLiteral("world_state"));
        return answer;
    }

    QTemporaryDir m_home;
    const TlsIdentity m_identity = TlsIdentity::selfSigned();
    AccessibilityBusLauncher m_accessibility;
    std::unique_ptr<FakeLiveServer> m_server;
    std::unique_ptr<AppProcess> m_app;
    const FakeLiveServer::Connection* m_session = nullptr;
    QProcess m_probe;
};

TEST_F(BindingRunTest, AMenuPathOnTheFrontWindowIsRefusedAndNoKeyReachesIt) {
    if (const auto missing = missingTool()) GTEST_SKIP() << missing->toStdString();
    if (!PrivateXServer::hasWindowManager()) GTEST_SKIP() << "needs openbox (package openbox)";
    if (!AccessibilityBusLauncher::isInstalled()) GTEST_SKIP() << "needs at-spi-bus-launcher (package at-spi2-core)";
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
    if (const auto missing = missingTool()) GTEST_SKIP() << missing->toStdString();
    if (!PrivateXServer::hasWindowManager()) GTEST_SKIP() << "needs openbox (package openbox)";
    if (!AccessibilityBusLauncher::isInstalled()) GTEST_SKIP() << "needs at-spi-bus-launcher (package at-spi2-core)";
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
