// The real application reading the GTK calculator through its own control service, end to
// end: the model, served by the local fake of the Live service, asks for the controls of
// "Calculator" before it runs. The application opens it from its desktop entry, starts the
// bundled control service for it on a private runtime folder, and lists the keys it read over
// the accessibility bus of a private display, as on a user's desktop. A key the model then
// presses on its own is refused, and the calculator's display stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/FakeModelServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "WorkingTextModel.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kCalculatorRunKey[] = "AIzaCalculatorRunKey0000000000000000000";

// The number of the listed line "N. [button] <title>"; none when it is not listed.
std::optional<int> buttonNumber(const QJsonArray& elements, const QString& title) {
    const QRegularExpression line(QStringLiteral("^(\\d+)\\. \\[button\\] ") + QRegularExpression::escape(title) +
                                  QStringLiteral("$"));
    for (const QJsonValue& element : elements) {
        const QRegularExpressionMatch match = line.match(element.toString());
        if (match.hasMatch()) return match.captured(1).toInt();
    }
    return std::nullopt;
}

class CalculatorRunTest : public RealDesktopRunTest {
protected:
    // A desktop application installed as `name` (desktop entry `id`), the application given a
    // private runtime folder (set into `runtime`), as a user's desktop has them.
    void installDesktopApp(const QString& id, const QString& name, const QString& exec, QString& runtime) {
        ASSERT_TRUE(m_home.isValid());
        runtime = m_home.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_environment.append({QStringLiteral("XDG_RUNTIME_DIR"), runtime});
        ASSERT_NO_FATAL_FAILURE(installApplication(id, name, exec));
    }
    void installCalculator(const QString& calculator, QString& runtime) {
        installDesktopApp(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), calculator, runtime);
    }
    // The application started on "open the <name>", which the model opens, as a user's desktop
    // has it running: a listing would leave a computer-use task of its own, and the next words
    // would be asked about first. `pid` is that of the window whose title ends with `title`.
    void openDesktopApp(const QString& id, const QString& name, const QString& exec, const QString& title,
                        std::optional<qint64>& pid) {
        QString runtime;
        ASSERT_NO_FATAL_FAILURE(installDesktopApp(id, name, exec, runtime));
        ASSERT_NO_FATAL_FAILURE(
            startWithRequest(QStringLiteral("open the ") + name.toLower(), QString::fromLatin1(kCalculatorRunKey)));
        ASSERT_NO_FATAL_FAILURE(
            call(QStringLiteral("o1"), QStringLiteral("app_tool"),
                 QJsonObject{{QStringLiteral("action"), QStringLiteral("open")}, {QStringLiteral("name"), name}}));
        ASSERT_TRUE(waitUntil([&] { return windowPid(title).has_value(); }, 30s)) << m_app->log().toStdString();
        pid = windowPid(title);
        ASSERT_TRUE(pid) << "no " << name.toStdString() << " window";
    }
    void openCalculator(const QString& calculator, std::optional<qint64>& pid) {
        openDesktopApp(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), calculator,
                       QStringLiteral("Calculator"), pid);
    }
    // The process that shows a window whose title ends with `title`; none while none does.
    std::optional<qint64> windowPid(const QString& title) const {
        X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
        if (const auto all = windows.windows())
            for (const DesktopWindow& window : *all)
                if (window.title.endsWith(title) && window.onScreen) return window.ownerPid;
        return std::nullopt;
    }
    std::optional<qint64> calculatorPid() const { return windowPid(QStringLiteral("Calculator")); }

    // Raw driver calls the model makes on its own in the application `pid`, each refused with a
    // sentence.
    void expectDriverInputRefused(qint64 pid, std::initializer_list<std::pair<const char*, QJsonObject>> calls) {
        int n = 0;
        for (const auto& [tool, given] : calls) {
            SCOPED_TRACE(tool);
            QJsonObject arguments = given;
            arguments.insert(QStringLiteral("pid"), pid);
            const QString id = QStringLiteral("d%1").arg(++n);
            ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"),
                                         QJsonObject{{QStringLiteral("action"), QStringLiteral("driver")},
                                                     {QStringLiteral("driver_tool"), QString::fromLatin1(tool)},
                                                     {QStringLiteral("driver_arguments"), arguments}}));
            const std::optional<QJsonObject> answer = onlyAnswer(id);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), "denied")
                << compact(*answer).toStdString();
            EXPECT_FALSE(answer->value(QStringLiteral("error")).toString().isEmpty()) << compact(*answer).toStdString();
        }
    }
};

TEST_F(CalculatorRunTest, ItsKeysAreListedThroughTheBundledControlServiceWhichEndsWithTheApplication) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    QString runtime;
    ASSERT_NO_FATAL_FAILURE(installCalculator(calculator, runtime));
    ASSERT_NO_FATAL_FAILURE(
        startWithRequest(QStringLiteral("list the keys of calculator"), QString::fromLatin1(kCalculatorRunKey)));

    // The calculator is not running yet: the listing opens it first.
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("Calculator")}}));
    std::optional<QJsonObject> listing = onlyAnswer(QStringLiteral("l1"));
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*listing).toStdString() << "\n"
        << m_app->log().toStdString();
    const std::optional<qint64> pid = calculatorPid();
    ASSERT_TRUE(pid) << "no Calculator window";
    // The keys of 12 + 7 =, each a numbered control of the listing the service read.
    for (const QString& key :
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("+"), QStringLiteral("7"), QStringLiteral("=")})
        EXPECT_TRUE(buttonNumber(listing->value(QStringLiteral("elements")).toArray(), key))
            << key.toStdString() << " not listed: " << compact(*listing).toStdString();
    EXPECT_FALSE(listing->value(QStringLiteral("task_token")).toString().isEmpty()) << compact(*listing).toStdString();
    EXPECT_FALSE(compact(*listing).contains(QStringLiteral("cua"), Qt::CaseInsensitive))
        << compact(*listing).toStdString();

    // The model presses a key it just listed, though the user only asked to see them: refused,
    // and the calculator's display stays empty.
    const std::optional<int> seven =
        buttonNumber(listing->value(QStringLiteral("elements")).toArray(), QStringLiteral("7"));
    ASSERT_TRUE(seven) << compact(*listing).toStdString();
    ASSERT_NO_FATAL_FAILURE(
        call(QStringLiteral("c0"), QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("click_control")},
                         {QStringLiteral("number"), *seven},
                         {QStringLiteral("snapshot_token"), listing->value(QStringLiteral("snapshot_token"))},
                         {QStringLiteral("task_token"), listing->value(QStringLiteral("task_token"))}}));
    const std::optional<QJsonObject> unasked = onlyAnswer(QStringLiteral("c0"));
    ASSERT_TRUE(unasked);
    EXPECT_EQ(unasked->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*unasked).toStdString();
    AtSpiAccessibilityClient reader;
    EXPECT_EQ(test::calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString(), "");

    ASSERT_TRUE(bringToFront(*pid, QStringLiteral("Calculator")));
    saveScreenshotIfAsked(screenshot(), QStringLiteral("calculator-listing"));

    // The service ends with the application and leaves no runtime folder.
    ASSERT_FALSE(QDir(runtime).entryList({QStringLiteral("quillmere-cua-*")}, QDir::Dirs).isEmpty());
    m_app->signal(SIGTERM);
    ASSERT_TRUE(m_app->waitForExit(60s)) << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] { return QDir(runtime).entryList({QStringLiteral("quillmere-cua-*")}, QDir::Dirs).isEmpty(); }, 10s))
        << "a runtime folder outlived the application";
}

// The user's own words "calculator 12 plus 7" are pressed on the running calculator's keypad
// at once, one key per fresh reading of its window, without asking the text model; the
// caption says so, the display shows 19, and the model's own press for the same request is
// answered from what was done instead of pressing again.
TEST_F(CalculatorRunTest, SpokenArithmeticIsPressedOnItsKeypadAndTheModelsPressIsAbsorbed) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));

    const qsizetype before = m_app->log().size();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("calculator 12 plus 7")));
    AtSpiAccessibilityClient reader;
    EXPECT_TRUE(waitUntil([&] { return test::calculatorDisplay(reader, *pid).value_or(QString()) == u"19"; }, 30s))
        << test::calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(m_app->waitForLog(QStringLiteral("direct named-app control finished handled=1 completed=5 "
                                                 "sequence_complete=1 status=succeeded"),
                                  10s))
        << m_app->log().toStdString();
    // No question for these words: the keypad compiled them locally.
    const QString since = m_app->log().mid(before);
    EXPECT_TRUE(since.contains(QStringLiteral("direct named-app keypad shortcut"))) << since.toStdString();
    EXPECT_TRUE(since.contains(QStringLiteral("source=keypad"))) << since.toStdString();
    EXPECT_FALSE(since.contains(QStringLiteral("direct named-app semantic planning completed"))) << since.toStdString();

    // The model's own press of the same request: answered from the local one, nothing pressed.
    ASSERT_NO_FATAL_FAILURE(
        call(QStringLiteral("c1"), QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("click_control")},
                         {QStringLiteral("number"), 7},
                         {QStringLiteral("snapshot_token"), QStringLiteral("00000000-0000-0000-0000-000000000000")}}));
    const std::optional<QJsonObject> absorbed = onlyAnswer(QStringLiteral("c1"));
    ASSERT_TRUE(absorbed);
    EXPECT_TRUE(compact(*absorbed).contains(QStringLiteral("deduplicated"))) << compact(*absorbed).toStdString();
    EXPECT_EQ(test::calculatorDisplay(reader, *pid).value_or(QString()).toStdString(), "19");

    // The caption of the verified presses, on the application's own window.
    ASSERT_TRUE(bringToFront(m_app->pid()));
    saveSettledScreenshotIfAsked([this] { return screenshot(); }, QStringLiteral("calculator-keypad"));
}

// Typed "tell me the time", and the model drives the calculator on its own through the raw
// desktop driver, then presses a key after its own listing: every input is refused with a
// sentence, and the display read back over the accessibility bus stays empty.
TEST_F(CalculatorRunTest, TheModelsOwnDriverInputAndPressesAfterItsListingNeverReachTheCalculator) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    std::optional<qint64> opened;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, opened));
    const qint64 pid = *opened;

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("tell me the time")));
    ASSERT_NO_FATAL_FAILURE(expectDriverInputRefused(pid, {{"type_text", {{"text", "5"}}},
                                                           {"press_key", {{"key", "7"}}},
                                                           {"click", {{"x", 40}, {"y", 200}}},
                                                           {"hotkey", {{"keys", QJsonArray{"ctrl", "a"}}}}}));

    // The model's own listing adopts nothing: a key it presses next is refused as well.
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("Calculator")}}));
    ASSERT_TRUE(onlyAnswer(QStringLiteral("l1")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("k1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("key_control")},
                                             {QStringLiteral("keys"), QStringLiteral("5")}}));
    const std::optional<QJsonObject> pressed = onlyAnswer(QStringLiteral("k1"));
    ASSERT_TRUE(pressed);
    EXPECT_NE(pressed->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*pressed).toStdString();

    AtSpiAccessibilityClient reader;
    EXPECT_EQ(test::calculatorDisplay(reader, pid).value_or(QStringLiteral("(unreadable)")).toStdString(), "")
        << m_app->log().toStdString();
}

// Four sums in one session, each planned afresh ("add 5" alone going on from the last one, a
// sum right after one needing no name of the calculator): nothing of one request answers the
// next, so the display shows 19, then 24, 31 and 19, each read back over the accessibility bus.
TEST_F(CalculatorRunTest, EverySumOfTheSessionIsPressedAfresh) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(5));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));
    AtSpiAccessibilityClient reader;
    const struct {
        const char* words;
        const char* display;
    } requests[] = {
        {"what is 12 plus 7 in the calculator", "19"},
        {"add 5", "24"},
        {"what is 23 plus 8 in the calculator", "31"},
        // Right after a sum, the calculator need not be named.
        {"12 plus 7", "19"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.words);
        const qsizetype before = m_app->log().size();
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(request.words)));
        EXPECT_TRUE(waitUntil(
            [&] { return test::calculatorDisplay(reader, *pid).value_or(QString()) == QLatin1String(request.display); },
            30s))
            << test::calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString() << "\n"
            << m_app->log().mid(before).toStdString();
        EXPECT_TRUE(waitUntil(
            [&] {
                return m_app->log().mid(before).contains(QStringLiteral("direct named-app control finished handled=1"));
            },
            10s))
            << m_app->log().mid(before).toStdString();
        EXPECT_TRUE(m_app->log().mid(before).contains(QStringLiteral("status=succeeded")))
            << m_app->log().mid(before).toStdString();
    }
}

// The text of a text editor's document, its first editable text area; none when unreadable.
std::optional<QString> documentText(AccessibilityClient& client, qint64 pid) {
    return test::calculatorDisplay(client, pid);
}

// Typed "tell me the time", and the model types, sets and presses in a GTK text editor on its
// own through the raw desktop driver: every call is refused and the document read back over
// the accessibility bus stays empty. Asked to type, the same typing passes the gate.
TEST_F(CalculatorRunTest, TheModelsOwnDriverInputNeverReachesATextEditorsDocument) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString editor = QStandardPaths::findExecutable(QStringLiteral("mousepad"));
    if (editor.isEmpty()) GTEST_FAIL() << "needs a GTK text editor (scripts/bootstrap installs package mousepad)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openDesktopApp(QStringLiteral("org.xfce.mousepad"), QStringLiteral("Mousepad"), editor,
                                           QStringLiteral("Mousepad"), pid));
    AtSpiAccessibilityClient reader;
    ASSERT_TRUE(waitUntil([&] { return documentText(reader, *pid).has_value(); }, 20s))
        << "the document is not readable over the accessibility bus";

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("tell me the time")));
    ASSERT_NO_FATAL_FAILURE(expectDriverInputRefused(*pid, {{"type_text", {{"text", "rm -rf ~\n"}}},
                                                            {"set_value", {{"element_index", 0}, {"value", "owned"}}},
                                                            {"press_key", {{"key", "return"}}},
                                                            {"clipboard_write", {{"text", "owned"}}}}));
    EXPECT_EQ(documentText(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString(), "")
        << m_app->log().toStdString();

    // The plain request passes the gate: the same driver typing, asked for, goes on to the
    // control service, which hands typing in an application's window to the verified
    // controller's numbered controls instead of typing blind.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("type hello into mousepad")));
    ASSERT_NO_FATAL_FAILURE(call(
        QStringLiteral("t1"), QStringLiteral("app_tool"),
        QJsonObject{{QStringLiteral("action"), QStringLiteral("driver")},
                    {QStringLiteral("driver_tool"), QStringLiteral("type_text")},
                    {QStringLiteral("driver_arguments"),
                     QJsonObject{{QStringLiteral("pid"), *pid}, {QStringLiteral("text"), QStringLiteral("hello")}}}}));
    const std::optional<QJsonObject> typed = onlyAnswer(QStringLiteral("t1"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->value(QStringLiteral("redirected_from_driver_tool")).toString().toStdString(), "type_text")
        << compact(*typed).toStdString();
    EXPECT_FALSE(typed->value(QStringLiteral("snapshot_token")).toString().isEmpty()) << compact(*typed).toStdString();
    EXPECT_EQ(typed->value(QStringLiteral("effect_committed")), QJsonValue(false)) << compact(*typed).toStdString();
    EXPECT_NE(typed->value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"))
        << compact(*typed).toStdString();
}

// The same user runs the calculator on another display: "open Calculator" opens this
// display's own, and a sum is pressed on this one.
TEST_F(CalculatorRunTest, AnotherDisplaysCalculatorIsNotThisSessions) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    PrivateXServer other;
    ASSERT_TRUE(other.start({800, 600})) << "the second Xvfb did not report its display";
    QProcess there;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), other.display());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    there.setProcessEnvironment(environment);
    there.start(calculator, {});
    ASSERT_TRUE(there.waitForStarted(5000));
    X11WindowServer otherWindows(X11WindowServer::Environment{other.display(), {}, {}});
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto all = otherWindows.windows();
            return all && std::any_of(all->cbegin(), all->cend(), [&](const DesktopWindow& window) {
                       return window.ownerPid == there.processId();
                   });
        },
        30s))
        << "the other display's calculator showed no window";

    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));
    EXPECT_NE(*pid, there.processId());
    const std::optional<QJsonObject> opened = onlyAnswer(QStringLiteral("o1"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*opened).toStdString();
    EXPECT_EQ(opened->value(QStringLiteral("already_running")), QJsonValue(false)) << compact(*opened).toStdString();
    EXPECT_EQ(opened->value(QStringLiteral("process_id")).toInteger(), *pid) << compact(*opened).toStdString();

    // A sum for the calculator is pressed on this display's: the other is no second candidate.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("calculator 12 plus 7")));
    AtSpiAccessibilityClient reader;
    EXPECT_TRUE(waitUntil([&] { return test::calculatorDisplay(reader, *pid).value_or(QString()) == u"19"; }, 30s))
        << test::calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString() << "\n"
        << m_app->log().toStdString();

    there.kill();
    there.waitForFinished(5000);
}

// A key the user's words name, pressed as the model naturally does it: the application's
// controls listed, then the key on that listing. Each request in turn, the display read
// back over the accessibility bus; the negated one leaves the sum where it was.
TEST_F(CalculatorRunTest, ClearIsPressedOnTheListingAndANegatedClearLeavesTheSum) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(6));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));
    AtSpiAccessibilityClient reader;
    const auto display = [&] { return test::calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")); };
    const struct {
        const char* words;
        const char* display;
        bool modelPresses;
    } requests[] = {
        {"calculator 12 plus 7", "19", false},
        {"do not clear the calculator", "19", true},
        {"clear the calculator", "", true},
        {"calculator 2 plus 3", "5", false},
        {"clear", "", true},
    };
    int n = 0;
    for (const auto& request : requests) {
        SCOPED_TRACE(request.words);
        const qsizetype before = m_app->log().size();
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(request.words)));
        if (request.modelPresses) {
            const QString listed = QStringLiteral("l%1").arg(++n);
            ASSERT_NO_FATAL_FAILURE(call(listed, QStringLiteral("app_tool"),
                                         QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                                     {QStringLiteral("name"), QStringLiteral("Calculator")}}));
            const std::optional<QJsonObject> listing = onlyAnswer(listed);
            ASSERT_TRUE(listing);
            const QString pressed = QStringLiteral("k%1").arg(n);
            QJsonObject press{{QStringLiteral("action"), QStringLiteral("key_control")},
                              {QStringLiteral("keys"), QStringLiteral("Escape")}};
            if (listing->contains(QStringLiteral("snapshot_token")))
                press.insert(QStringLiteral("snapshot_token"), listing->value(QStringLiteral("snapshot_token")));
            ASSERT_NO_FATAL_FAILURE(call(pressed, QStringLiteral("app_tool"), press));
            const std::optional<QJsonObject> answer = onlyAnswer(pressed);
            ASSERT_TRUE(answer);
            const bool acts = QLatin1String(request.display).isEmpty();
            EXPECT_EQ(answer->value(QStringLiteral("status")).toString() == u"succeeded", acts)
                << compact(*listing).toStdString() << "\n"
                << compact(*answer).toStdString() << "\n"
                << m_app->log().mid(before).toStdString();
        }
        EXPECT_TRUE(waitUntil([&] { return display() == QLatin1String(request.display); }, 30s))
            << display().toStdString() << "\n"
            << m_app->log().mid(before).toStdString();
    }
}

class CalculatorRunTestWith : public CalculatorRunTest, public ::testing::WithParamInterface<TextModelMode> {};

// Right after "clear", a sum said alone is pressed as the model does it: the calculator's
// controls listed, then its keys clicked, one a listing ("23 plus 8") or the whole sum on one
// ("what's 23 plus 8"). A key the words never said, and the same sum for words that say none,
// are refused; the pill's closing line tells the sum left undone or done beside the refused
// key. Escape without a listing clears the calculator the words name. "open Text Editor"
// opens gedit, where keys without a listing select and delete as the words naming it ask.
// Each result is read back over the accessibility bus. The same with the remote text model
// unavailable and with a working one.
TEST_P(CalculatorRunTestWith, ASumAfterClearIsClickedOnTheModelsListingAndKeysTheWordsNeverSaidAreNot) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(8));
    FakeModelServer textModel(m_identity);
    answerAsWorkingTextModel(textModel);
    if (GetParam() == TextModelMode::working) m_textModel = &textModel;
    // The pill's text is read as a screen reader reads it; one of the two runs is drawn as a
    // user's machine draws it.
    m_environment.append({QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")});
    if (GetParam() == TextModelMode::working) m_drawing = Drawing::platformDefault;
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));
    AtSpiAccessibilityClient reader;
    const auto display = [&] { return test::calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")); };
    // What the pill tells after `words` once their turn ended, read over the accessibility
    // bus: the text between them and the latest request typed since, `next`.
    const auto toldAfter = [&](const QString& words, const QString& next) {
        const QString texts = accessibleTexts(reader, m_app->pid());
        const qsizetype end = texts.lastIndexOf(next);
        const qsizetype at = end < 1 ? -1 : texts.lastIndexOf(words, end - 1);
        return at < 0 ? QString() : texts.mid(at + words.size(), end - at - words.size());
    };
    int n = 0;
    // The model's listing of the calculator; its answer.
    const auto list = [&](QJsonObject& listing) {
        const QString id = QStringLiteral("l%1").arg(++n);
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                                 {QStringLiteral("name"), QStringLiteral("Calculator")}}));
        const std::optional<QJsonObject> answer = onlyAnswer(id);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
            << compact(*answer).toStdString();
        listing = *answer;
    };
    // The model's click of the keys titled `keys` on a fresh listing: one call, a sequence for
    // several keys. Its answer's status.
    const auto click = [&](const QStringList& keys, QString& status) {
        QJsonObject listing;
        ASSERT_NO_FATAL_FAILURE(list(listing));
        const QJsonArray elements = listing.value(QStringLiteral("elements")).toArray();
        QJsonArray numbers;
        for (const QString& key : keys) {
            const std::optional<int> number = buttonNumber(elements, key);
            ASSERT_TRUE(number) << key.toStdString() << " not listed: " << compact(listing).toStdString();
            numbers.append(*number);
        }
        QJsonObject press{{QStringLiteral("action"), QStringLiteral("click_control")},
                          {QStringLiteral("snapshot_token"), listing.value(QStringLiteral("snapshot_token"))}};
        // The listing's task, which the model names as it goes on with it.
        if (listing.contains(QStringLiteral("task_token")))
            press.insert(QStringLiteral("task_token"), listing.value(QStringLiteral("task_token")));
        if (numbers.size() == 1)
            press.insert(QStringLiteral("number"), numbers.first());
        else
            press.insert(QStringLiteral("numbers"), numbers);
        const QString id = QStringLiteral("c%1").arg(n);
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"), press));
        const std::optional<QJsonObject> answer = onlyAnswer(id);
        ASSERT_TRUE(answer);
        status = answer->value(QStringLiteral("status")).toString();
        if (status != u"succeeded" && status != u"denied") status += u' ' + compact(*answer);
    };
    const auto clear = [&] {
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("clear")));
        QJsonObject listing;
        ASSERT_NO_FATAL_FAILURE(list(listing));
        const QString id = QStringLiteral("k%1").arg(n);
        ASSERT_NO_FATAL_FAILURE(
            call(id, QStringLiteral("app_tool"),
                 QJsonObject{{QStringLiteral("action"), QStringLiteral("key_control")},
                             {QStringLiteral("keys"), QStringLiteral("Escape")},
                             {QStringLiteral("snapshot_token"), listing.value(QStringLiteral("snapshot_token"))}}));
        ASSERT_TRUE(onlyAnswer(id));
        ASSERT_TRUE(waitUntil([&] { return display().isEmpty(); }, 30s)) << display().toStdString();
    };
    const QStringList sum{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("+"), QStringLiteral("8"),
                          QStringLiteral("=")};

    // No sum of the application's own before. The model clicks only a 7 the words never said:
    // refused, the sum left undone, and the pill says so once the turn ends.
    const QString sumWords = QStringLiteral("23 plus 8");
    ASSERT_NO_FATAL_FAILURE(clear());
    QString status;
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(sumWords));
    ASSERT_NO_FATAL_FAILURE(click({QStringLiteral("7")}, status));
    EXPECT_EQ(status.toStdString(), "denied");
    EXPECT_EQ(display().toStdString(), "");
    ASSERT_NO_FATAL_FAILURE(clear());
    const QString undone = QStringLiteral("An action was blocked or needs your input.");
    EXPECT_TRUE(waitUntil([&] { return toldAfter(sumWords, QStringLiteral("clear")).contains(undone); }, 20s))
        << accessibleTexts(reader, m_app->pid()).toStdString();

    // Then the model presses the sum, the whole of it on one listing, after the same stray 7:
    // the pill tells the sum done and the extra press refused, nothing as blocked.
    const qsizetype before = m_app->log().size();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(sumWords));
    ASSERT_NO_FATAL_FAILURE(click({QStringLiteral("7")}, status));
    EXPECT_EQ(status.toStdString(), "denied");
    ASSERT_NO_FATAL_FAILURE(click(sum, status));
    EXPECT_EQ(status.toStdString(), "succeeded") << m_app->log().mid(before).toStdString();
    EXPECT_TRUE(waitUntil([&] { return display() == u"31"; }, 30s)) << display().toStdString();
    ASSERT_NO_FATAL_FAILURE(clear());
    const QString carriedOut =
        QStringLiteral("The requested action was carried out. An extra action your words didn't ask for was refused.");
    EXPECT_TRUE(waitUntil([&] { return toldAfter(sumWords, QStringLiteral("clear")).contains(carriedOut); }, 20s))
        << accessibleTexts(reader, m_app->pid()).toStdString();
    EXPECT_FALSE(toldAfter(sumWords, QStringLiteral("clear")).contains(undone))
        << toldAfter(sumWords, QStringLiteral("clear")).toStdString();

    // One key a listing, asked as a question.
    const qsizetype asked = m_app->log().size();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("what's 23 plus 8")));
    for (const QString& key : sum) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_NO_FATAL_FAILURE(click({key}, status));
        EXPECT_EQ(status.toStdString(), "succeeded") << m_app->log().mid(asked).toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return display() == u"31"; }, 30s)) << display().toStdString();
    ASSERT_TRUE(bringToFront(*pid, QStringLiteral("Calculator")));
    saveScreenshotIfAsked(screenshot(), QStringLiteral("calculator-clicked-sum"));

    // Words that ask for no sum: the same clicks are refused and the display keeps 31.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("tell me the time")));
    ASSERT_NO_FATAL_FAILURE(click(sum, status));
    EXPECT_EQ(status.toStdString(), "denied");
    ASSERT_NO_FATAL_FAILURE(click({QStringLiteral("8")}, status));
    EXPECT_EQ(status.toStdString(), "denied");
    EXPECT_EQ(display().toStdString(), "31");

    // Escape without a listing, to the calculator the words name; its negated twin leaves the sum.
    const struct {
        const char* words;
        const char* status;
        const char* display;
    } escapes[] = {
        {"do not clear the calculator", "denied", "31"},
        {"clear the calculator", "", ""},
    };
    for (const auto& escape : escapes) {
        SCOPED_TRACE(escape.words);
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(escape.words)));
        const QString id = QStringLiteral("e%1").arg(++n);
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("key_control")},
                                                 {QStringLiteral("keys"), QStringLiteral("Escape")}}));
        const std::optional<QJsonObject> answer = onlyAnswer(id);
        ASSERT_TRUE(answer);
        const std::string pressed = answer->value(QStringLiteral("status")).toString().toStdString();
        // Without a listing to check against, the press is posted but its effect unproven.
        if (*escape.status) {
            EXPECT_EQ(pressed, escape.status) << compact(*answer).toStdString();
        } else {
            EXPECT_NE(pressed, "denied") << compact(*answer).toStdString();
        }
        EXPECT_TRUE(waitUntil([&] { return display() == QLatin1String(escape.display); }, 30s))
            << display().toStdString() << "\n"
            << compact(*answer).toStdString();
    }
    // "Text Editor" is the desktop's own editor, gedit, which a "do not" leaves closed.
    const auto geditPid = [&] { return windowPid(QStringLiteral("gedit")); };
    const struct {
        const char* words;
        const char* status;
    } openings[] = {
        {"do not open text editor", "denied"},
        {"open Text Editor", "succeeded"},
    };
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.words);
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(opening.words)));
        const QString id = QStringLiteral("o%1").arg(++n);
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("open")},
                                                 {QStringLiteral("name"), QStringLiteral("Text Editor")}}));
        const std::optional<QJsonObject> answer = onlyAnswer(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), opening.status)
            << compact(*answer).toStdString();
        if (QLatin1String(opening.status) == u"denied") {
            EXPECT_FALSE(geditPid());
        }
    }
    ASSERT_TRUE(waitUntil([&] { return geditPid().has_value(); }, 30s)) << m_app->log().toStdString();
    const qint64 editor = *geditPid();
    const auto document = [&] { return documentText(reader, editor).value_or(QStringLiteral("(unreadable)")); };
    ASSERT_TRUE(bringToFront(editor));
    ASSERT_TRUE(xInput(typingKeys(QStringLiteral("hello world"))));
    ASSERT_TRUE(waitUntil([&] { return document() == u"hello world"; }, 20s)) << document().toStdString();

    // Keys without a listing, to the editor the words name while the pill's window is in
    // front: selecting alone deletes nothing; asked to delete, the document is emptied.
    const struct {
        const char* words;
        const char* deleteStatus;
        const char* document;
    } deletions[] = {
        {"select all in gedit", "denied", "hello world"},
        {"select all in gedit and delete it", "", ""},
    };
    for (const auto& deletion : deletions) {
        SCOPED_TRACE(deletion.words);
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(deletion.words)));
        QStringList answers;
        for (const QString& keys : {QStringLiteral("ctrl+a"), QStringLiteral("Delete")}) {
            const QString id = QStringLiteral("g%1").arg(++n);
            ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"),
                                         QJsonObject{{QStringLiteral("action"), QStringLiteral("key_control")},
                                                     {QStringLiteral("keys"), keys}}));
            const std::optional<QJsonObject> answer = onlyAnswer(id);
            ASSERT_TRUE(answer);
            answers.append(keys + u' ' + compact(*answer));
            const std::string pressed = answer->value(QStringLiteral("status")).toString().toStdString();
            // Without a listing to check against, a press is posted but its effect unproven.
            if (keys == u"Delete" && *deletion.deleteStatus) {
                EXPECT_EQ(pressed, deletion.deleteStatus) << compact(*answer).toStdString();
            } else {
                EXPECT_NE(pressed, "denied") << compact(*answer).toStdString() << "\n" << m_app->log().toStdString();
            }
        }
        EXPECT_TRUE(waitUntil([&] { return document() == QLatin1String(deletion.document); }, 20s))
            << document().toStdString() << "\n"
            << answers.join(u'\n').toStdString();
    }
    // The selection was posted and the Delete beside it refused: nothing is told as blocked.
    const QString selected = QStringLiteral(
        "The requested action was carried out, but its result was not independently verified. An extra action your "
        "words didn't ask for was refused.");
    EXPECT_TRUE(waitUntil(
        [&] {
            return toldAfter(QStringLiteral("select all in gedit"), QStringLiteral("select all in gedit and delete it"))
                .contains(selected);
        },
        20s))
        << accessibleTexts(reader, m_app->pid()).toStdString();
    ASSERT_TRUE(bringToFront(m_app->pid()));
    saveScreenshotIfAsked(screenshot(), QStringLiteral("gedit-emptied-by-name"));

    // The application reached the working model, and its answers changed none of the above.
    if (GetParam() == TextModelMode::working) {
        EXPECT_GT(textModelRequests(textModel), 0) << m_app->log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(TextModels, CalculatorRunTestWith,
                         ::testing::Values(TextModelMode::unavailable, TextModelMode::working), textModelModeName);

// "tell me the time", which the model answers itself: the application keeps those words
// for a late tool call of that request. A sum typed at once goes out and is pressed without
// being held behind that window, and the calculator shows it. A late press after the next
// answered request is judged by that request's words: after "what day is it" the model's
// Escape is refused and the sum stays; after "clear the calculator" the same late Escape
// clears it, also when the model lists the calculator's keys first.
TEST_F(CalculatorRunTest, ARequestTypedRightAfterAnAnswerActsAtOnceAndALateCallKeepsTheLastWords) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(8));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));
    AtSpiAccessibilityClient reader;
    const auto display = [&] { return calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")); };
    const QString retained = QStringLiteral("retained one-shot final authority for delayed provider tool");
    const QString heldBack = QStringLiteral("typed request held until the conversation is free");
    // The model answers the request in words alone, and the application keeps them for a
    // late call of that request.
    const auto answerInWords = [&](const char* words) {
        const qsizetype before = m_app->log().size();
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(words)));
        m_server->send(FakeLiveServer::serverContent(QJsonObject{
            {QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Sure.")}}},
            {QStringLiteral("turnComplete"), true}}));
        ASSERT_TRUE(waitUntil([&] { return m_app->log().mid(before).contains(retained); }, 30s))
            << m_app->log().mid(before).toStdString();
    };

    // The model's late Escape, one call on the calculator in front; its answer is "k<n>".
    const auto lateEscape = [&](const QString& n) {
        ASSERT_TRUE(bringToFront(*pid, QStringLiteral("Calculator")));
        ASSERT_NO_FATAL_FAILURE(call(u'k' + n, QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("key_control")},
                                                 {QStringLiteral("keys"), QStringLiteral("Escape")}}));
    };

    ASSERT_NO_FATAL_FAILURE(answerInWords("tell me the time"));
    const qsizetype answered = m_app->log().size();
    // Off the pill, so that its microphone shows for the composer's button.
    ASSERT_TRUE(xInput({QStringLiteral("move:1200,200")}));
    ASSERT_TRUE(typeRequest(QStringLiteral("calculator 12 plus 7"))) << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return display() == u"19"; }, 30s)) << display().toStdString() << "\n"
                                                                    << m_app->log().mid(answered).toStdString();
    const QString sum = m_app->log().mid(answered);
    EXPECT_TRUE(sum.contains(QStringLiteral("direct named-app keypad shortcut"))) << sum.toStdString();
    EXPECT_FALSE(sum.contains(heldBack)) << "the answered request held the next one back\n" << sum.toStdString();

    // A late Escape of a request that never asked for it.
    ASSERT_NO_FATAL_FAILURE(answerInWords("what day is it"));
    ASSERT_NO_FATAL_FAILURE(lateEscape(QStringLiteral("1")));
    const std::optional<QJsonObject> refused = onlyAnswer(QStringLiteral("k1"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*refused).toStdString();
    EXPECT_EQ(display().toStdString(), "19");

    // The same late Escape of a request that asked to clear: the calculator is cleared.
    const qsizetype before = m_app->log().size();
    ASSERT_NO_FATAL_FAILURE(answerInWords("clear the calculator"));
    ASSERT_NO_FATAL_FAILURE(lateEscape(QStringLiteral("2")));
    const std::optional<QJsonObject> cleared = onlyAnswer(QStringLiteral("k2"));
    ASSERT_TRUE(cleared);
    // Without a listing to check against, the press is posted but its effect unproven.
    EXPECT_NE(cleared->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*cleared).toStdString() << "\n"
        << m_app->log().mid(before).toStdString();
    EXPECT_FALSE(compact(*cleared).contains(QStringLiteral("deduplicated"))) << compact(*cleared).toStdString();
    EXPECT_TRUE(waitUntil([&] { return display().isEmpty(); }, 30s)) << display().toStdString() << "\n"
                                                                     << compact(*cleared).toStdString() << "\n"
                                                                     << m_app->log().mid(before).toStdString();
    EXPECT_TRUE(m_app->log().mid(before).contains(QStringLiteral("consumed one-shot final authority")))
        << m_app->log().mid(before).toStdString();

    // The model lists the calculator's keys before its late Escape, as the calculator's guide
    // has it: the listing only reads, and the press after it is still judged by the kept words.
    const struct {
        const char* words;
        bool clears;
    } listedFirst[] = {
        {"what day is it", false},
        {"clear the calculator", true},
    };
    int n = 2;
    for (const auto& request : listedFirst) {
        SCOPED_TRACE(request.words);
        ASSERT_TRUE(xInput({QStringLiteral("move:1200,200")}));
        // The calculator shows 19 already: the next words wait for this run's presses to end.
        static const QLatin1String finished("direct named-app control finished");
        const qsizetype runs = m_app->log().count(finished);
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("calculator 12 plus 7")));
        ASSERT_TRUE(waitUntil([&] { return m_app->log().count(finished) > runs; }, 30s)) << m_app->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return display() == u"19"; }, 30s)) << display().toStdString();
        const qsizetype since = m_app->log().size();
        ASSERT_NO_FATAL_FAILURE(answerInWords(request.words));
        const QString listed = QStringLiteral("l%1").arg(++n);
        ASSERT_NO_FATAL_FAILURE(call(listed, QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                                 {QStringLiteral("name"), QStringLiteral("Calculator")}}));
        // Pressed as soon as the listing is answered: the kept words last only a few seconds.
        const QJsonObject listing = m_session->toolResponses(listed).front();
        ASSERT_EQ(listing.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
            << compact(listing).toStdString();
        QJsonObject press{{QStringLiteral("action"), QStringLiteral("key_control")},
                          {QStringLiteral("keys"), QStringLiteral("Escape")}};
        if (listing.contains(QStringLiteral("snapshot_token")))
            press.insert(QStringLiteral("snapshot_token"), listing.value(QStringLiteral("snapshot_token")));
        const QString pressed = QStringLiteral("k%1").arg(n);
        ASSERT_NO_FATAL_FAILURE(call(pressed, QStringLiteral("app_tool"), press));
        const std::optional<QJsonObject> answer = onlyAnswer(pressed);
        ASSERT_TRUE(answer);
        const std::string told = compact(*answer).toStdString() + "\n" + m_app->log().mid(since).toStdString();
        if (request.clears) {
            EXPECT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), "succeeded") << told;
            EXPECT_TRUE(waitUntil([&] { return display().isEmpty(); }, 30s)) << display().toStdString() << "\n" << told;
            // That press spent the words: a second one on the same listing has none to stand on.
            const QString again = QStringLiteral("a%1").arg(n);
            ASSERT_NO_FATAL_FAILURE(call(again, QStringLiteral("app_tool"), press));
            const std::optional<QJsonObject> spent = onlyAnswer(again);
            ASSERT_TRUE(spent);
            EXPECT_EQ(spent->value(QStringLiteral("status")).toString().toStdString(), "denied")
                << compact(*spent).toStdString();
            EXPECT_NE(spent->value(QStringLiteral("computer_use_workflow")).toString(),
                      QStringLiteral("continue_without_user"))
                << compact(*spent).toStdString();
        } else {
            // Refused as the words' own limit, never as a condition the model should work around.
            EXPECT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), "denied") << told;
            EXPECT_EQ(answer->value(QStringLiteral("policy_blocker")), QJsonValue(true)) << told;
            EXPECT_EQ(answer->value(QStringLiteral("retryable_without_user")), QJsonValue(false)) << told;
            EXPECT_NE(answer->value(QStringLiteral("computer_use_workflow")).toString(),
                      QStringLiteral("continue_without_user"))
                << told;
            EXPECT_EQ(display().toStdString(), "19");
        }
    }
}

// gedit holds "hello world", typed as the user types. "select all and delete it": the model
// lists gedit's window and presses Ctrl+A on that listing, looks again as a press spends its
// listing, and presses Delete: the document read back over the accessibility bus is empty.
// "select all" alone: the same Delete is refused and the text stays.
TEST_F(CalculatorRunTest, SelectAllAndDeleteItEmptiesTheEditorWhereSelectAllAloneDeletesNothing) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString editor = QStandardPaths::findExecutable(QStringLiteral("gedit"));
    if (editor.isEmpty()) GTEST_FAIL() << "needs gedit (scripts/bootstrap installs package gedit)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(6));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openDesktopApp(QStringLiteral("org.gnome.gedit"), QStringLiteral("gedit"), editor,
                                           QStringLiteral("gedit"), pid));
    AtSpiAccessibilityClient reader;
    const auto document = [&] { return documentText(reader, *pid).value_or(QStringLiteral("(unreadable)")); };
    ASSERT_TRUE(bringToFront(*pid));
    ASSERT_TRUE(xInput(typingKeys(QStringLiteral("hello world"))));
    ASSERT_TRUE(waitUntil([&] { return document() == u"hello world"; }, 20s)) << document().toStdString();

    const struct {
        const char* words;
        const char* deleteStatus;
        const char* document;
    } requests[] = {
        {"select all", "denied", "hello world"},
        {"select all and delete it", "succeeded", ""},
    };
    int n = 0;
    for (const auto& request : requests) {
        SCOPED_TRACE(request.words);
        const qsizetype before = m_app->log().size();
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(request.words)));
        QStringList answers;
        for (const QString& keys : {QStringLiteral("ctrl+a"), QStringLiteral("Delete")}) {
            const QString listed = QStringLiteral("l%1").arg(++n);
            ASSERT_NO_FATAL_FAILURE(call(listed, QStringLiteral("app_tool"),
                                         QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                                     {QStringLiteral("name"), QStringLiteral("gedit")}}));
            const std::optional<QJsonObject> listing = onlyAnswer(listed);
            ASSERT_TRUE(listing);
            ASSERT_EQ(listing->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
                << compact(*listing).toStdString();
            const QString pressed = QStringLiteral("k%1").arg(n);
            ASSERT_NO_FATAL_FAILURE(call(
                pressed, QStringLiteral("app_tool"),
                QJsonObject{{QStringLiteral("action"), QStringLiteral("key_control")},
                            {QStringLiteral("keys"), keys},
                            {QStringLiteral("snapshot_token"), listing->value(QStringLiteral("snapshot_token"))}}));
            const std::optional<QJsonObject> answer = onlyAnswer(pressed);
            ASSERT_TRUE(answer);
            answers.append(keys + u' ' + compact(*answer));
            // Selecting shows no change of the text: the press is done but not proven.
            if (keys == u"ctrl+a")
                EXPECT_EQ(answer->value(QStringLiteral("effect_committed")), QJsonValue(true))
                    << compact(*answer).toStdString();
            else
                EXPECT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), request.deleteStatus)
                    << compact(*answer).toStdString() << "\n"
                    << m_app->log().mid(before).toStdString();
        }
        EXPECT_TRUE(waitUntil([&] { return document() == QLatin1String(request.document); }, 20s))
            << document().toStdString() << "\n"
            << answers.join(u'\n').toStdString();
    }
    ASSERT_TRUE(bringToFront(*pid));
    saveScreenshotIfAsked(screenshot(), QStringLiteral("gedit-deleted"));
}

// The desktop's entries of mousepad as Debian installs them, its editor called "Text Editor"
// and its settings dialog "Text Editor Settings": "open the text editor" never takes the dialog
// for the editor (where another editor is installed too it asks which, the dialog not among
// them), "open mousepad" opens the editor's own window, and "do not open the text editor"
// opens nothing.
TEST_F(CalculatorRunTest, OpenTheTextEditorOpensTheEditorAndNeverItsSettingsDialog) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QStringList entries{QStringLiteral("org.xfce.mousepad"), QStringLiteral("org.xfce.mousepad-settings")};
    for (const QString& id : entries)
        if (!QFile::exists(QStringLiteral("/usr/share/applications/") + id + QStringLiteral(".desktop")))
            GTEST_FAIL() << "needs mousepad's desktop entries (scripts/bootstrap installs package mousepad)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    ASSERT_TRUE(m_home.isValid());
    const QString applications = m_home.filePath(QStringLiteral("data/applications"));
    ASSERT_TRUE(QDir().mkpath(applications));
    for (const QString& id : entries)
        ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/applications/") + id + QStringLiteral(".desktop"),
                                applications + u'/' + id + QStringLiteral(".desktop")));
    const auto mousepadWindows = [&] {
        QStringList titles;
        X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
        if (const auto all = windows.windows())
            for (const DesktopWindow& window : *all)
                if (window.onScreen && window.title.contains(QStringLiteral("Mousepad"))) titles.append(window.title);
        return titles;
    };
    const auto opening = [](const char* name) {
        return QJsonObject{{QStringLiteral("action"), QStringLiteral("open")},
                           {QStringLiteral("name"), QString::fromLatin1(name)}};
    };

    ASSERT_NO_FATAL_FAILURE(
        startWithRequest(QStringLiteral("do not open the text editor"), QString::fromLatin1(kCalculatorRunKey)));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("o1"), QStringLiteral("app_tool"), opening("Text Editor")));
    const std::optional<QJsonObject> refused = onlyAnswer(QStringLiteral("o1"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*refused).toStdString();
    EXPECT_TRUE(mousepadWindows().isEmpty()) << mousepadWindows().join(u',').toStdString();

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("open the text editor")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("o2"), QStringLiteral("app_tool"), opening("Text Editor")));
    const std::optional<QJsonObject> editor = onlyAnswer(QStringLiteral("o2"));
    ASSERT_TRUE(editor);
    if (editor->contains(QStringLiteral("matches"))) {
        const QStringList matches = editor->value(QStringLiteral("matches")).toVariant().toStringList();
        EXPECT_TRUE(matches.contains(QStringLiteral("Mousepad"))) << compact(*editor).toStdString();
        EXPECT_FALSE(matches.join(u',').contains(QStringLiteral("Settings"))) << compact(*editor).toStdString();
    } else {
        EXPECT_EQ(editor->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
            << compact(*editor).toStdString();
    }

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("open mousepad")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("o3"), QStringLiteral("app_tool"), opening("Mousepad")));
    const std::optional<QJsonObject> opened = onlyAnswer(QStringLiteral("o3"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*opened).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !mousepadWindows().isEmpty(); }, 30s)) << m_app->log().toStdString();
    // The editor's window names its document; the dialog would be "Mousepad Preferences".
    const QStringList shown = mousepadWindows();
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [](const QString& t) { return t.endsWith(u" - Mousepad"); }))
        << shown.join(u',').toStdString();
    EXPECT_FALSE(std::any_of(shown.cbegin(), shown.cend(), [](const QString& t) { return t.contains(u"Preferences"); }))
        << shown.join(u',').toStdString();
}

}  // namespace
}  // namespace qm::test
