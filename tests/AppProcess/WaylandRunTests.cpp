// The real application in a GNOME session on Wayland: headless GNOME Shell with its session
// bus, accessibility bus, portals and keyring, the calculator and gedit as its Wayland
// clients. The application itself is an X
// client beside them, as a Qt application without Qt's Wayland platform is on Xwayland, so that the test types into its
// pill with X input; everything it does to other applications goes through the accessibility bus and the portal.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include "AppProcess.h"
#include "Core/AppShell/Keychain.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/AtSpiWindowServer.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "Platform/Linux/GnomeWaylandSession.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kWaylandRunKey[] = "AIzaWaylandRunKey00000000000000000000000";
constexpr char kMediaKeysDaemon[] = "/usr/libexec/gsd-media-keys";

// The keys GNOME's settings daemon asks the shell to take and let go, as the session bus
// carries the asks: a shortcut works once its keys are taken.
class ShellKeyGrabs {
public:
    ~ShellKeyGrabs() {
        m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }

    bool start(const QProcessEnvironment& session) {
        m_monitor.setProcessEnvironment(session);
        m_monitor.start(QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.gnome.Shell',member='GrabAccelerators'"),
                         QStringLiteral("type='method_call',interface='org.gnome.Shell',member='GrabAccelerator'"),
                         QStringLiteral("type='method_call',interface='org.gnome.Shell',member='UngrabAccelerators'"),
                         QStringLiteral("type='method_call',interface='org.gnome.Shell',member='UngrabAccelerator'")});
        // The monitor says it is listening before it reports anything.
        return m_monitor.waitForStarted(5000) &&
               waitUntil([&] { return read().contains(u"NameAcquired") || read().contains(u"member="); }, 30s);
    }

    // What the monitor reported so far.
    const QString& read() {
        m_seen += QString::fromUtf8(m_monitor.readAllStandardOutput());
        return m_seen;
    }
    // How much it reported so far: later asks are those after it.
    qsizetype mark() { return read().size(); }
    // Whether the shell was asked after `from` to take the keys of `accelerator`.
    bool taken(qsizetype from, const QString& accelerator) {
        const QString later = read().mid(from);
        const qsizetype ask = later.indexOf(u"member=GrabAccelerator");
        return ask >= 0 && later.indexOf(u'"' + accelerator + u'"', ask) >= 0;
    }
    // Whether it was asked after `from` to let keys go.
    bool letGo(qsizetype from) { return read().mid(from).contains(u"member=UngrabAccelerator"); }

private:
    QProcess m_monitor;
    QString m_seen;
};

class WaylandRunTest : public RealDesktopRunTest {
protected:
    // Whatever this machine lacks for the run, or none.
    static std::optional<QString> missing() {
        if (auto tool = missingDesktopTool()) return tool;
        for (const char* program : {"gnome-calculator", "gedit", "secret-tool", "gnome-keyring-daemon", "dbus-monitor"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QStringLiteral("needs %1 (scripts/bootstrap installs it)").arg(QString::fromLatin1(program));
        if (!QFile::exists(QString::fromLatin1(kMediaKeysDaemon)))
            return QStringLiteral("needs %1 (scripts/bootstrap installs it)")
                .arg(QString::fromLatin1(kMediaKeysDaemon));
        return std::nullopt;
    }

    // The GNOME session, its keyring holding the key; the application in the session's home
    // on its own display, `request` typed into its pill.
    void startInSession(const QString& request) {
        ASSERT_NO_FATAL_FAILURE(startApplicationInSession());
        ASSERT_TRUE(typeRequest(request)) << m_app->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !m_server->connections().empty(); }, 30s)) << m_app->log().toStdString();
        m_session = m_server->connections().back().get();
        ASSERT_TRUE(reachedService(*m_session, request.toUtf8().constData())) << m_app->log().toStdString();
    }

    // The same, booted and showing its pill, with nothing asked yet; GNOME's settings daemon
    // for the desktop's shortcuts first when `shortcuts`.
    void startApplicationInSession(bool shortcuts = false) {
        const QString failed = m_gnome.start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        m_reader = std::make_shared<AtSpiAccessibilityClient>(m_gnome.session(QStringLiteral("reader")));
        m_windows = std::make_unique<AtSpiWindowServer>(m_reader);
        if (shortcuts) {
            ASSERT_NE(m_gnome.launch(QString::fromLatin1(kMediaKeysDaemon)), 0);
            ASSERT_TRUE(m_grabs.start(m_gnome.environment())) << "dbus-monitor did not start";
        }
        ASSERT_TRUE(m_gnome.leaveOverview());
        ASSERT_TRUE(m_gnome.startKeyring()) << "the session's keyring did not start";
        ASSERT_TRUE(storeKey()) << "the key could not be stored in the session's keyring";
        const QString home = m_gnome.home();
        const auto settings = prepareOnboardedSettings(home);
        ASSERT_FALSE(settings) << settings->toStdString();
        const auto installed =
            installDesktopEntry(home, QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"),
                                QStandardPaths::findExecutable(QStringLiteral("gnome-calculator")));
        ASSERT_FALSE(installed) << installed->toStdString();
        const QString programs = QDir(home).filePath(QStringLiteral("programs"));
        ASSERT_TRUE(QDir().mkpath(programs));

        ASSERT_NO_FATAL_FAILURE(startDesktop(kScreen));
        ASSERT_TRUE(startWindowManager()) << "openbox did not start (scripts/bootstrap installs it)";
        m_server = std::make_unique<FakeLiveServer>(m_identity);
        m_app = std::make_unique<AppProcess>(home);
        showOnDesktop(*m_app, programs);
        m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_DESKTOP"), QStringLiteral("x11"));
        m_gnome.lendTo(*m_app);
        // On the accessibility bus as in a desktop with assistive technology on: its own
        // controls, a toast's button among them, are read as a screen reader reads them, and
        // its walks of the desktop must never wait on its own window.
        m_app->setEnvironmentVariable(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_app->useFakeLiveServer(*m_server, m_identity);
        m_app->start({QStringLiteral("--voice-harness")});
        ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=bootstrap"), 60s)) << m_app->log().toStdString();
        ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << m_app->log().toStdString();
    }

    bool storeKey() const {
        return m_gnome.runInSession(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("printf %s \"$1\" | secret-tool store --label=key service \"$2\" account \"$3\""),
             QStringLiteral("sh"), QString::fromLatin1(kWaylandRunKey), QString::fromLatin1(Keychain::kService),
             QString::fromLatin1(Keychain::kApiKeyAccount)});
    }

    // The model opens the application by its name, and its Wayland window shows; its pid.
    std::optional<qint64> openApplication(const QString& id, const QString& name, const QString& title) {
        call(id, QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("open")}, {QStringLiteral("name"), name}});
        std::optional<qint64> pid;
        waitUntil(
            [&] {
                if (const auto listed = m_windows->windows())
                    for (const DesktopWindow& window : *listed)
                        if (window.title.endsWith(title) && window.onScreen) pid = window.ownerPid;
                return pid.has_value();
            },
            3min);
        if (!pid) {
            const auto listed = m_windows->windows();
            if (!listed) ADD_FAILURE() << "the window list is unreadable: " << describe(listed.error()).toStdString();
            for (const DesktopWindow& window : listed.value_or(QList<DesktopWindow>()))
                ADD_FAILURE() << "listed: " << window.ownerPid << " " << window.title.toStdString();
        }
        return pid;
    }

    // Where the application's element named `name` stands still on the screen, read as a
    // screen reader reads it: a toast slides in before its button can be clicked.
    std::optional<QRect> settledElement(const QString& name) {
        std::optional<QRect> frame;
        const bool settled = waitUntil(
            [&] {
                const auto found = accessibleElement(*m_reader, m_app->pid(), name, 5s);
                const std::optional<QRect> last = std::exchange(frame, found ? found->frame : std::nullopt);
                return frame && last == frame && QRect(QPoint(0, 0), kScreen).contains(*frame);
            },
            60s);
        return settled ? frame : std::nullopt;
    }

    static constexpr QSize kScreen{1280, 800};
    GnomeWaylandSession m_gnome;
    ShellKeyGrabs m_grabs;
    // A screen reader's view of the session, once it runs.
    std::shared_ptr<AtSpiAccessibilityClient> m_reader;
    std::unique_ptr<AtSpiWindowServer> m_windows;
};

// The number of the listed line "N. [button] <title>"; none when it is not listed.
std::optional<int> listedButton(const QJsonArray& elements, const QString& title) {
    const QRegularExpression line(QStringLiteral("^(\\d+)\\. \\[button\\] ") + QRegularExpression::escape(title) +
                                  QStringLiteral("$"));
    for (const QJsonValue& element : elements)
        if (const QRegularExpressionMatch match = line.match(element.toString()); match.hasMatch())
            return match.captured(1).toInt();
    return std::nullopt;
}

// The user's sum is pressed on the Wayland calculator through its keys' own actions and its
// display read back over the bus; a key the model presses after a request that asked for
// nothing of the calculator is refused, and the display stays as the user's sum left it.
TEST_F(WaylandRunTest, TheUsersSumIsPressedOnTheCalculatorAndAnUnaskedPressIsRefused) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startInSession(QStringLiteral("open the calculator")));
    const std::optional<qint64> pid =
        openApplication(QStringLiteral("o1"), QStringLiteral("Calculator"), QStringLiteral("Calculator"));
    ASSERT_TRUE(pid) << m_app->log().toStdString();

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("what is 12 plus 7 in calculator")));
    EXPECT_TRUE(waitUntil([&] { return test::firstEditableText(*m_reader, *pid).value_or(QString()) == u"19"; }, 60s))
        << test::firstEditableText(*m_reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString() << "\n"
        << m_app->log().toStdString();

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("tell me the time")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("Calculator")}}));
    const std::optional<QJsonObject> listing = onlyAnswer(QStringLiteral("l1"));
    ASSERT_TRUE(listing);
    const std::optional<int> seven =
        listedButton(listing->value(QStringLiteral("elements")).toArray(), QStringLiteral("7"));
    ASSERT_TRUE(seven) << compact(*listing).toStdString() << "\n" << m_app->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        call(QStringLiteral("c1"), QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("click_control")},
                         {QStringLiteral("number"), *seven},
                         {QStringLiteral("snapshot_token"), listing->value(QStringLiteral("snapshot_token"))},
                         {QStringLiteral("task_token"), listing->value(QStringLiteral("task_token"))}}));
    const std::optional<QJsonObject> unasked = onlyAnswer(QStringLiteral("c1"));
    ASSERT_TRUE(unasked);
    EXPECT_EQ(unasked->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*unasked).toStdString();
    EXPECT_EQ(test::firstEditableText(*m_reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString(), "19");
}

// "clear the calculator": the model's Escape for the Wayland calculator, whose window GNOME
// neither reports active nor lets anyone raise, is answered plainly, at once: Wayland cannot
// send it there, nothing was sent or may have started, and the display keeps the user's sum.
// "show the calculator" says the same of raising its window.
TEST_F(WaylandRunTest, AKeyForAWindowWaylandCannotVerifyIsRefusedPlainlyAndNothingIsSent) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startInSession(QStringLiteral("open the calculator")));
    const std::optional<qint64> pid =
        openApplication(QStringLiteral("o1"), QStringLiteral("Calculator"), QStringLiteral("Calculator"));
    ASSERT_TRUE(pid) << m_app->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("what is 12 plus 7 in calculator")));
    ASSERT_TRUE(waitUntil([&] { return test::firstEditableText(*m_reader, *pid).value_or(QString()) == u"19"; }, 60s))
        << m_app->log().toStdString();

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("clear the calculator")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("Calculator")}}));
    const std::optional<QJsonObject> listing = onlyAnswer(QStringLiteral("l1"));
    ASSERT_TRUE(listing);
    QJsonObject press{{QStringLiteral("action"), QStringLiteral("key_control")},
                      {QStringLiteral("keys"), QStringLiteral("Escape")}};
    if (listing->contains(QStringLiteral("snapshot_token")))
        press.insert(QStringLiteral("snapshot_token"), listing->value(QStringLiteral("snapshot_token")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("k1"), QStringLiteral("app_tool"), press));
    const std::optional<QJsonObject> answer = onlyAnswer(QStringLiteral("k1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), "failed")
        << compact(*answer).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(answer->value(QStringLiteral("error")).toString().contains(u"Wayland"))
        << compact(*answer).toStdString();
    EXPECT_FALSE(answer->contains(QStringLiteral("side_effect_may_have_started"))) << compact(*answer).toStdString();
    EXPECT_FALSE(answer->value(QStringLiteral("retryable_without_user")).toBool()) << compact(*answer).toStdString();
    EXPECT_EQ(test::firstEditableText(*m_reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString(), "19");

    // "show the calculator": no app raises another's window here, which the answer says.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("show the calculator")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("a1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("show")},
                                             {QStringLiteral("name"), QStringLiteral("Calculator")}}));
    const std::optional<QJsonObject> shown = onlyAnswer(QStringLiteral("a1"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value(QStringLiteral("status")).toString().toStdString(), "failed")
        << compact(*shown).toStdString();
    EXPECT_TRUE(shown->value(QStringLiteral("error")).toString().contains(u"Wayland")) << compact(*shown).toStdString();
    EXPECT_FALSE(shown->contains(QStringLiteral("side_effect_may_have_started"))) << compact(*shown).toStdString();
}

// The user's words typed into gedit, a Wayland client, through its document's editable text:
// exactly those words, and no Return.
TEST_F(WaylandRunTest, TheUsersWordsAreTypedIntoGeditExactly) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startInSession(QStringLiteral("type hello world into gedit")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("d1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("deliver")},
                                             {QStringLiteral("name"), QStringLiteral("gedit")},
                                             {QStringLiteral("text"), QStringLiteral("hello world")},
                                             {QStringLiteral("submit"), false}}));
    const std::optional<QJsonObject> delivered = onlyAnswer(QStringLiteral("d1"));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->value(QStringLiteral("user_message")).toString().toStdString(),
              "I entered the full text in gedit without pressing Return.")
        << compact(*delivered).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(delivered->value(QStringLiteral("verified")), QJsonValue(true)) << compact(*delivered).toStdString();
    std::optional<qint64> shown;
    if (const auto listed = m_windows->windows())
        for (const DesktopWindow& window : *listed)
            if (window.title.endsWith(u"gedit")) shown = window.ownerPid;
    ASSERT_TRUE(shown) << compact(*delivered).toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return test::firstEditableText(*m_reader, *shown).value_or(QString()) == u"hello world";
    })) << test::firstEditableText(*m_reader, *shown).value_or(QStringLiteral("(unreadable)")).toStdString();
}

// "list gedit's controls": the buttons of gedit's header bar, shown in its window, are listed
// as shown, without the mark of an off-screen placeholder, though on Wayland no toolkit knows
// where its window is. (The hidden header bar of its full-screen mode has the same buttons at
// GTK's unmapped place, one pixel wide: those carry the mark, told as not on screen at all.)
TEST_F(WaylandRunTest, GeditsShownButtonsAreListedWithoutAPlaceholderMark) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startInSession(QStringLiteral("open gedit")));
    const std::optional<qint64> gedit =
        openApplication(QStringLiteral("o1"), QStringLiteral("gedit"), QStringLiteral("gedit"));
    ASSERT_TRUE(gedit) << m_app->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("list the controls of gedit")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("gedit")}}));
    const std::optional<QJsonObject> listing = onlyAnswer(QStringLiteral("l1"));
    ASSERT_TRUE(listing);
    // Where gedit says its buttons are, as a screen reader reads them.
    QStringList frames;
    if (const auto tree = m_reader->focusedWindowTree(*gedit, {}); tree && *tree) {
        const auto walk = [&](const auto& self, const AccessibilityElement& element) -> void {
            if (element.role == u"AXButton" && element.frame)
                frames.append(QStringLiteral("%1 %2,%3 %4x%5")
                                  .arg(element.title)
                                  .arg(element.frame->x())
                                  .arg(element.frame->y())
                                  .arg(element.frame->width())
                                  .arg(element.frame->height()));
            for (const AccessibilityElement& child : element.children) self(self, child);
        };
        walk(walk, (*tree)->root);
    }
    const QJsonArray elements = listing->value(QStringLiteral("elements")).toArray();
    for (const char* shown : {"Open", "New", "Save"})
        EXPECT_TRUE(listedButton(elements, QString::fromLatin1(shown))) << shown << "\n"
                                                                        << compact(*listing).toStdString() << "\n"
                                                                        << frames.join(u'\n').toStdString();
    // The hidden copies are told as not on screen at all, never as revealed by scrolling.
    bool hiddenCopyTold = false;
    for (const QJsonValue& element : elements) {
        EXPECT_FALSE(element.toString().contains(QStringLiteral("scroll to reveal")))
            << element.toString().toStdString();
        hiddenCopyTold = hiddenCopyTold || element.toString().contains(QStringLiteral("not on screen at all"));
    }
    EXPECT_TRUE(hiddenCopyTold) << compact(*listing).toStdString();
}

// "click in the middle of gedit's page": the model lists gedit's controls, finds none there and
// clicks at a point of the window. Wayland lets no application click into another's window,
// which the answer says plainly, with the listed controls as the way on, not "inspect again";
// nothing is clicked.
TEST_F(WaylandRunTest, AClickAtAPointOfGeditSaysWaylandSendsNoneAndNothingIsClicked) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startInSession(QStringLiteral("open gedit")));
    const std::optional<qint64> gedit =
        openApplication(QStringLiteral("o1"), QStringLiteral("gedit"), QStringLiteral("gedit"));
    ASSERT_TRUE(gedit) << m_app->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("click in the middle of gedit's page")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("gedit")}}));
    const std::optional<QJsonObject> listing = onlyAnswer(QStringLiteral("l1"));
    ASSERT_TRUE(listing);
    ASSERT_TRUE(listing->contains(QStringLiteral("snapshot_token"))) << compact(*listing).toStdString();
    ASSERT_NO_FATAL_FAILURE(
        call(QStringLiteral("p1"), QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("click_point")},
                         {QStringLiteral("visual_snapshot_token"), listing->value(QStringLiteral("snapshot_token"))},
                         {QStringLiteral("x_permille"), 500},
                         {QStringLiteral("y_permille"), 500},
                         {QStringLiteral("target"), QStringLiteral("the page")}}));
    const std::optional<QJsonObject> clicked = onlyAnswer(QStringLiteral("p1"));
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->value(QStringLiteral("status")).toString().toStdString(), "failed")
        << compact(*clicked).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(clicked->value(QStringLiteral("error")).toString().toStdString(),
              "This is a Wayland session: it lets no application click at a point in another app's window, so "
              "nothing was clicked. List the app's controls and use one of them instead.")
        << compact(*clicked).toStdString();
    EXPECT_FALSE(clicked->value(QStringLiteral("effect_committed")).toBool()) << compact(*clicked).toStdString();
    EXPECT_FALSE(clicked->contains(QStringLiteral("side_effect_may_have_started"))) << compact(*clicked).toStdString();
}

// Whether GNOME Shell shows its own question about screenshots, read as a screen reader reads it.
bool shellAsksAboutScreenshots(AccessibilityClient& client, qint64 shell) {
    const auto trees = client.windowTrees(shell, {});
    return trees && std::ranges::any_of(*trees, [](const AccessibilityWindowTree& tree) {
               return findShowingElement(tree.root, [](const AccessibilityElement& e) {
                          return e.title == u"Allow Applications to Take Screenshots?";
                      }) != nullptr;
           });
}

// "what is on my screen": the desktop asks the user in its own dialog, the user allows it,
// and the picture the portal took goes to the model as the conversation's image.
TEST_F(WaylandRunTest, TheScreenIsSeenThroughThePortalOnceTheUserAllowsIt) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startInSession(QStringLiteral("what is on my screen")));
    m_server->sendToolCall(QStringLiteral("s1"), QStringLiteral("look_at_screen"), QJsonObject{});
    // The request starts the portal, which the session bus gives two minutes to come up.
    ASSERT_TRUE(waitUntil([&] { return shellAsksAboutScreenshots(*m_reader, m_gnome.shellPid()); }, 3min))
        << m_app->log().toStdString();
    // The user moves from "Deny" to "Allow" and takes it.
    ASSERT_TRUE(m_gnome.pressKeys({{GnomeWaylandSession::kTab}, {GnomeWaylandSession::kReturn}}));
    ASSERT_TRUE(waitUntil([&] { return !m_session->toolResponses(QStringLiteral("s1")).isEmpty(); }, 60s))
        << m_app->log().toStdString();
    const QJsonObject answer = m_session->toolResponses(QStringLiteral("s1")).first();
    EXPECT_EQ(answer.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(answer).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::ranges::any_of(m_session->frames,
                                       [](const QByteArray& frame) { return frame.contains("image/jpeg"); });
        },
        30s));
}

// The answer the portal's permission store keeps for `app` about screenshots, as the store
// lists it ("['no']"); empty while it keeps none.
QString keptScreenshotAnswer(const GnomeWaylandSession& gnome, const QString& app) {
    QString printed;
    if (!gnome.runInSession(
            QStandardPaths::findExecutable(QStringLiteral("gdbus")),
            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
             QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("--object-path"),
             QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), QStringLiteral("--method"),
             QStringLiteral("org.freedesktop.impl.portal.PermissionStore.Lookup"), QStringLiteral("screenshot"),
             QStringLiteral("screenshot")},
            &printed))
        return {};
    // "({'': ['no']}, <byte 0x00>)"
    const QRegularExpression entry(u'\'' + QRegularExpression::escape(app) + QStringLiteral("': (\\[[^\\]]*\\])"));
    return entry.match(printed).captured(1);
}

// One "Deny" in GNOME's dialog is kept for every later screenshot, which the desktop then
// refuses without asking: the answer says so, and a toast offers the way back. Only the user's
// click on it clears the kept answer; the next request asks again, and once allowed, the
// picture goes to the model.
TEST_F(WaylandRunTest, AScreenshotDeniedOnceIsAskedForAgainOnlyOnceTheUserClearsTheKeptAnswer) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startInSession(QStringLiteral("what is on my screen")));
    m_server->sendToolCall(QStringLiteral("s1"), QStringLiteral("look_at_screen"), QJsonObject{});
    ASSERT_TRUE(waitUntil([&] { return shellAsksAboutScreenshots(*m_reader, m_gnome.shellPid()); }, 3min))
        << m_app->log().toStdString();
    // Return takes the dialog's first button, "Deny".
    ASSERT_TRUE(m_gnome.pressKeys({{GnomeWaylandSession::kReturn}}));
    ASSERT_TRUE(waitUntil([&] { return !m_session->toolResponses(QStringLiteral("s1")).isEmpty(); }, 60s))
        << m_app->log().toStdString();
    const QJsonObject denied = m_session->toolResponses(QStringLiteral("s1")).first();
    EXPECT_TRUE(denied.value(QStringLiteral("error")).toString().contains(u"declined in the desktop's own dialog"))
        << compact(denied).toStdString();
    EXPECT_EQ(keptScreenshotAnswer(m_gnome, QString()).toStdString(), "['no']");

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("what is on my screen now")));
    m_server->sendToolCall(QStringLiteral("s2"), QStringLiteral("look_at_screen"), QJsonObject{});
    ASSERT_TRUE(waitUntil([&] { return !m_session->toolResponses(QStringLiteral("s2")).isEmpty(); }, 60s))
        << m_app->log().toStdString();
    const QJsonObject kept = m_session->toolResponses(QStringLiteral("s2")).first();
    EXPECT_TRUE(kept.value(QStringLiteral("error")).toString().contains(u"refused the screenshot without asking"))
        << compact(kept).toStdString();
    EXPECT_FALSE(shellAsksAboutScreenshots(*m_reader, m_gnome.shellPid()));
    // Offered, not cleared: the user has not clicked.
    const std::optional<QRect> askAgain = settledElement(QStringLiteral("Ask Again Next Time"));
    ASSERT_TRUE(askAgain) << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("wayland-screenshot-kept-deny"));
    EXPECT_EQ(keptScreenshotAnswer(m_gnome, QString()).toStdString(), "['no']");

    ASSERT_TRUE(click(askAgain->center()));
    ASSERT_TRUE(waitUntil([&] { return keptScreenshotAnswer(m_gnome, QString()).isEmpty(); }, 30s))
        << m_app->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("what is on my screen")));
    m_server->sendToolCall(QStringLiteral("s3"), QStringLiteral("look_at_screen"), QJsonObject{});
    ASSERT_TRUE(waitUntil([&] { return shellAsksAboutScreenshots(*m_reader, m_gnome.shellPid()); }, 60s))
        << m_app->log().toStdString();
    ASSERT_TRUE(m_gnome.pressKeys({{GnomeWaylandSession::kTab}, {GnomeWaylandSession::kReturn}}));
    ASSERT_TRUE(waitUntil([&] { return !m_session->toolResponses(QStringLiteral("s3")).isEmpty(); }, 60s))
        << m_app->log().toStdString();
    const QJsonObject allowed = m_session->toolResponses(QStringLiteral("s3")).first();
    EXPECT_EQ(allowed.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(allowed).toStdString();
}

// GNOME's custom shortcut of the voice command, as GNOME's Settings reads it: its name,
// command and keys, or none while GNOME's list does not hold it.
std::optional<QStringList> gnomeVoiceShortcut(const GnomeWaylandSession& gnome) {
    const QString path =
        QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillmere-voice/");
    QString list;
    if (!gnome.runSettings({QStringLiteral("get"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                            QStringLiteral("custom-keybindings")},
                           &list) ||
        !list.contains(u'\'' + path + u'\''))
        return std::nullopt;
    QStringList shortcut;
    for (const char* key : {"name", "command", "binding"}) {
        QString value;
        if (!gnome.runSettings(
                {QStringLiteral("get"),
                 QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path,
                 QString::fromLatin1(key)},
                &value))
            return std::nullopt;
        shortcut.append(value);
    }
    return shortcut;
}

// The pill names the keys GNOME holds for voice as the user changes them in GNOME's Settings
// while Quillmere runs, and the mic once they are taken out of GNOME's list.
TEST_F(WaylandRunTest, ThePillFollowsGnomesVoiceShortcutAsTheUserChangesOrRemovesIt) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startApplicationInSession(true));
    const std::optional<QRect> add = settledElement(QStringLiteral("Add to GNOME"));
    ASSERT_TRUE(add) << m_app->log().toStdString();
    ASSERT_TRUE(click(add->center()));
    // What the pill is given to name, as the application reads GNOME's shortcut again.
    const auto pillSays = [&](const QString& followed) {
        return m_app->waitForLog(QStringLiteral("event=voice_shortcut_followed ") + followed, 60s);
    };
    ASSERT_TRUE(pillSays(QStringLiteral("held=1 keys=Ctrl+Alt+Space"))) << m_app->log().toStdString();

    const QString path =
        QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillmere-voice/");
    ASSERT_TRUE(
        m_gnome.runSettings({QStringLiteral("set"),
                             QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path,
                             QStringLiteral("binding"), QStringLiteral("<Super>v")}));
    EXPECT_TRUE(pillSays(QStringLiteral("held=1 keys=Super+V"))) << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("wayland-voice-shortcut-changed"));

    ASSERT_TRUE(
        m_gnome.runSettings({QStringLiteral("set"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                             QStringLiteral("custom-keybindings"), QStringLiteral("[]")}));
    EXPECT_TRUE(pillSays(QStringLiteral("held=0"))) << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("wayland-voice-shortcut-removed"));
}

// On Wayland no application takes a key of its own: the voice shortcut is offered as one of
// GNOME's own, added only when the user says yes on the offer. Its keys, pressed on the
// Wayland desktop, run the voice command, which reaches the running application and starts
// voice, and again ends it; taken out of GNOME's list as Settings takes it out, the keys do
// nothing more. Until GNOME holds it the pill names the mic, and keys recorded in Quillmere's
// own Settings are offered to GNOME in turn, not refused as another app's.
TEST_F(WaylandRunTest, TheVoiceShortcutIsGnomesOwnOnceTheUserAddsItAndTogglesVoice) {
    if (const auto lacking = missing()) GTEST_FAIL() << lacking->toStdString();
    ASSERT_NO_FATAL_FAILURE(startApplicationInSession(true));
    const std::optional<QRect> add = settledElement(QStringLiteral("Add to GNOME"));
    ASSERT_TRUE(add) << m_app->log().toStdString();
    // Looked at: no key starts voice yet, so the pill names the mic, not keys that do nothing.
    saveScreenshotIfAsked(screenshot(), QStringLiteral("wayland-voice-shortcut-offer"));
    EXPECT_TRUE(m_app->log().contains(QStringLiteral("event=voice_shortcut held=0"))) << m_app->log().toStdString();
    // Offered, not added: the user has not said yes.
    EXPECT_EQ(gnomeVoiceShortcut(m_gnome), std::nullopt);

    const qsizetype beforeYes = m_grabs.mark();
    // The offer rises in as a toast: on a busy machine two equal readings of its place can
    // fall within its rise, and the click then lands where it was. As a user would, click it
    // again where it stands, while it is still offered.
    std::optional<QStringList> added;
    std::optional<QRect> button = add;
    for (int attempt = 0; attempt < 3 && button && !added; ++attempt) {
        ASSERT_TRUE(click(button->center()));
        if (waitUntil([&] { return (added = gnomeVoiceShortcut(m_gnome)).has_value(); }, 10s)) break;
        button = settledElement(QStringLiteral("Add to GNOME"));
    }
    ASSERT_TRUE(waitUntil([&] { return (added = gnomeVoiceShortcut(m_gnome)).has_value(); }, 30s))
        << m_app->log().toStdString();
    // The settings print a text holding single quotes between double ones.
    const QString command =
        QStringLiteral("\"'%1' --toggle-voice\"").arg(QFileInfo(QStringLiteral(QM_APP_BINARY)).canonicalFilePath());
    EXPECT_EQ(*added,
              (QStringList{QStringLiteral("'Quillmere voice'"), command, QStringLiteral("'<Control><Alt>space'")}));
    ASSERT_TRUE(waitUntil([&] { return m_grabs.taken(beforeYes, QStringLiteral("<Control><Alt>space")); }, 60s))
        << m_grabs.read().toStdString();
    // Looked at: the pill names the keys that start voice now.
    EXPECT_TRUE(m_app->log().contains(QStringLiteral("event=voice_shortcut held=1"))) << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("wayland-voice-shortcut-added"));

    const auto toggles = [&] { return m_app->log().count(QStringLiteral("event=voice_toggle_requested")); };
    const auto pressShortcut = [&] { return m_gnome.pressKeys({{0xffe3, 0xffe9, 0x20}}); };  // Control, Alt, space
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return toggles() == 1; }, 60s)) << m_app->log().toStdString();
    // Voice is on while the service holds a set-up session the application has not closed.
    const auto voiceOn = [&] {
        return std::ranges::any_of(m_server->connections(), [](const auto& connection) {
            return connection->setUp && !connection->closedByClient;
        });
    };
    EXPECT_TRUE(waitUntil(voiceOn, 30s)) << m_app->log().toStdString();

    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return toggles() == 2; }, 60s)) << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !voiceOn(); }, 30s)) << m_app->log().toStdString();

    // Removed in GNOME's Settings: its list no longer holds it.
    const qsizetype beforeRemoval = m_grabs.mark();
    ASSERT_TRUE(
        m_gnome.runSettings({QStringLiteral("set"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                             QStringLiteral("custom-keybindings"), QStringLiteral("[]")}));
    ASSERT_TRUE(waitUntil([&] { return m_grabs.letGo(beforeRemoval); }, 60s)) << m_grabs.read().toStdString();
    const size_t sessions = m_server->connections().size();
    ASSERT_TRUE(pressShortcut());
    EXPECT_FALSE(waitUntil([&] { return toggles() > 2; }, 3s)) << m_app->log().toStdString();
    EXPECT_EQ(m_server->connections().size(), sessions) << m_app->log().toStdString();
    EXPECT_EQ(gnomeVoiceShortcut(m_gnome), std::nullopt);

    // Recorded in Quillmere's own Settings, the keys are no other app's: GNOME holds the
    // shortcut, so they are offered to it and put there only on the user's yes.
    ASSERT_TRUE(xInput({QStringLiteral("+Control_L"), QStringLiteral("comma"), QStringLiteral("-Control_L")}));
    const std::optional<QPoint> recorder = revealInSheet(
        [&] { return accessibleElement(*m_reader, m_app->pid(), QStringLiteral("Change the voice shortcut"), 5s); });
    ASSERT_TRUE(recorder) << m_app->log().toStdString();
    ASSERT_TRUE(click(*recorder));
    ASSERT_TRUE(accessibleElement(*m_reader, m_app->pid(), QStringLiteral("Cancel recording the voice shortcut"), 30s));
    ASSERT_TRUE(xInput({QStringLiteral("+Control_L"), QStringLiteral("+Shift_L"), QStringLiteral("v"),
                        QStringLiteral("-Shift_L"), QStringLiteral("-Control_L")}));
    ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=voice_shortcut_recorded result=desktop_offered"), 30s))
        << m_app->log().toStdString();
    // GNOME no longer holds one: the pill names the mic again.
    EXPECT_EQ(m_app->log().count(QStringLiteral("event=voice_shortcut held=0")), 2) << m_app->log().toStdString();
    const std::optional<QRect> addRecorded = settledElement(QStringLiteral("Add to GNOME"));
    ASSERT_TRUE(addRecorded) << m_app->log().toStdString();
    // Looked at: the toast offers the recorded keys to GNOME, not "already in use".
    saveScreenshotIfAsked(screenshot(), QStringLiteral("wayland-voice-shortcut-recorded"));
    EXPECT_EQ(gnomeVoiceShortcut(m_gnome), std::nullopt);
    ASSERT_TRUE(click(addRecorded->center()));
    std::optional<QStringList> recorded;
    ASSERT_TRUE(waitUntil(
        [&] {
            recorded = gnomeVoiceShortcut(m_gnome);
            return recorded && recorded->value(2) == u"'<Control><Shift>v'";
        },
        30s))
        << (recorded ? recorded->join(u' ').toStdString() : std::string("none"));
}

}  // namespace
}  // namespace qm::test
