// The real application reading the GTK calculator through its own control service, end to
// end: the model, served by the local fake of the Live service, asks for the controls of
// "Calculator" before it runs. The application opens it from its desktop entry, starts the
// bundled control service for it on a private runtime folder, and lists the keys it read over
// the accessibility bus of a private display, as on a user's desktop. A key the model then
// presses on its own is refused, and the calculator's display stays as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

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

// The text of the calculator's display, its first editable text area; none when unreadable.
std::optional<QString> calculatorDisplay(AccessibilityClient& client, qint64 pid) {
    const auto tree = client.focusedWindowTree(pid, {});
    if (!tree || !*tree) return std::nullopt;
    std::optional<QString> text;
    const auto walk = [&](const auto& self, const AccessibilityElement& element) -> void {
        if (!text && element.role == u"AXTextArea" && element.editable && element.value) text = element.value;
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    walk(walk, (*tree)->root);
    return text;
}

class CalculatorRunTest : public RealDesktopRunTest {
protected:
    // The calculator installed as "Calculator", the application given a private runtime folder
    // (set into `runtime`), as a user's desktop has them.
    void installCalculator(const QString& calculator, QString& runtime) {
        ASSERT_TRUE(m_home.isValid());
        runtime = m_home.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_environment = {{QStringLiteral("XDG_RUNTIME_DIR"), runtime}};
        ASSERT_NO_FATAL_FAILURE(
            installApplication(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), calculator));
    }
    // The application started on "open the calculator", which the model opens, as a user's
    // desktop has it running: a listing would leave a computer-use task of its own, and the
    // next words would be asked about first. `pid` is the calculator's.
    void openCalculator(const QString& calculator, std::optional<qint64>& pid) {
        QString runtime;
        ASSERT_NO_FATAL_FAILURE(installCalculator(calculator, runtime));
        ASSERT_NO_FATAL_FAILURE(
            startWithRequest(QStringLiteral("open the calculator"), QString::fromLatin1(kCalculatorRunKey)));
        ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("o1"), QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("open")},
                                                 {QStringLiteral("name"), QStringLiteral("Calculator")}}));
        ASSERT_TRUE(waitUntil([&] { return calculatorPid().has_value(); }, 30s)) << m_app->log().toStdString();
        pid = calculatorPid();
        ASSERT_TRUE(pid) << "no Calculator window";
    }
    // The process that shows the window titled "Calculator"; none while none does.
    std::optional<qint64> calculatorPid() const {
        X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
        if (const auto all = windows.windows())
            for (const DesktopWindow& window : *all)
                if (window.title == QLatin1String("Calculator") && window.onScreen) return window.ownerPid;
        return std::nullopt;
    }
};

TEST_F(CalculatorRunTest, ItsKeysAreListedThroughTheBundledControlServiceWhichEndsWithTheApplication) {
    if (const auto missing = missingDesktopTool()) GTEST_SKIP() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty()) GTEST_SKIP() << "needs gnome-calculator (package gnome-calculator)";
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
    EXPECT_EQ(calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString(), "");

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
    if (const auto missing = missingDesktopTool()) GTEST_SKIP() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty()) GTEST_SKIP() << "needs gnome-calculator (package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));

    const qsizetype before = m_app->log().size();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("calculator 12 plus 7")));
    AtSpiAccessibilityClient reader;
    EXPECT_TRUE(waitUntil([&] { return calculatorDisplay(reader, *pid).value_or(QString()) == u"19"; }, 30s))
        << calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString() << "\n"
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
    EXPECT_EQ(calculatorDisplay(reader, *pid).value_or(QString()).toStdString(), "19");

    // The caption of the verified presses, on the application's own window.
    ASSERT_TRUE(bringToFront(m_app->pid()));
    waitUntil([] { return false; }, 800ms);
    saveScreenshotIfAsked(screenshot(), QStringLiteral("calculator-keypad"));
}

// Typed "tell me the time", and the model drives the calculator on its own through the raw
// desktop driver, then presses a key after its own listing: every input is refused with a
// sentence, and the display read back over the accessibility bus stays empty.
TEST_F(CalculatorRunTest, TheModelsOwnDriverInputAndPressesAfterItsListingNeverReachTheCalculator) {
    if (const auto missing = missingDesktopTool()) GTEST_SKIP() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty()) GTEST_SKIP() << "needs gnome-calculator (package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    std::optional<qint64> opened;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, opened));
    const qint64 pid = *opened;

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("tell me the time")));
    const auto driver = [&](const char* tool, QJsonObject arguments) {
        arguments.insert(QStringLiteral("pid"), pid);
        return QJsonObject{{QStringLiteral("action"), QStringLiteral("driver")},
                           {QStringLiteral("driver_tool"), QString::fromLatin1(tool)},
                           {QStringLiteral("driver_arguments"), arguments}};
    };
    const struct {
        const char* id;
        QJsonObject args;
    } unasked[] = {
        {"d1", driver("type_text", {{"text", "5"}})},
        {"d2", driver("press_key", {{"key", "7"}})},
        {"d3", driver("click", {{"x", 40}, {"y", 200}})},
        {"d4", driver("hotkey", {{"keys", QJsonArray{"ctrl", "a"}}})},
    };
    for (const auto& call : unasked) {
        SCOPED_TRACE(call.id);
        ASSERT_NO_FATAL_FAILURE(this->call(QString::fromLatin1(call.id), QStringLiteral("app_tool"), call.args));
        const std::optional<QJsonObject> answer = onlyAnswer(QString::fromLatin1(call.id));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value(QStringLiteral("status")).toString().toStdString(), "denied")
            << compact(*answer).toStdString();
        EXPECT_FALSE(answer->value(QStringLiteral("error")).toString().isEmpty()) << compact(*answer).toStdString();
    }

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
    EXPECT_EQ(calculatorDisplay(reader, pid).value_or(QStringLiteral("(unreadable)")).toStdString(), "")
        << m_app->log().toStdString();
}

// Three sums in one session, each planned afresh: nothing of one request answers the next, so
// the display shows 19, then 24, then 31, each read back over the accessibility bus.
TEST_F(CalculatorRunTest, EverySumOfTheSessionIsPressedAfresh) {
    if (const auto missing = missingDesktopTool()) GTEST_SKIP() << missing->toStdString();
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty()) GTEST_SKIP() << "needs gnome-calculator (package gnome-calculator)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(5));
    std::optional<qint64> pid;
    ASSERT_NO_FATAL_FAILURE(openCalculator(calculator, pid));
    AtSpiAccessibilityClient reader;
    const struct {
        const char* words;
        const char* display;
    } requests[] = {
        {"what is 12 plus 7 in the calculator", "19"},
        {"add 5 to it in the calculator", "24"},
        {"what is 23 plus 8 in the calculator", "31"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.words);
        const qsizetype before = m_app->log().size();
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(request.words)));
        EXPECT_TRUE(waitUntil(
            [&] { return calculatorDisplay(reader, *pid).value_or(QString()) == QLatin1String(request.display); }, 30s))
            << calculatorDisplay(reader, *pid).value_or(QStringLiteral("(unreadable)")).toStdString() << "\n"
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

}  // namespace
}  // namespace qm::test
