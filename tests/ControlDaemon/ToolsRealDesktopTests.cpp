// The daemon's tools on a real desktop: a private Xvfb with openbox and a private
// accessibility bus, shared by the cases, holding the GTK calculator and a Qt window built
// from a simulated desktop's scene. Read over AT-SPI and pressed through the element
// tokens of one read.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "ControlDaemon/DaemonTools.h"
#include "ControlDaemon/ToolsDesktopFixture.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "PlatformFakes/SimulatedDesktopScene.h"

namespace qm::ControlDaemon {
namespace {

using qm::test::refusalCode;
using qm::test::resultText;

// The token of the element of that role whose label is `label` (GTK 4 may name a key "1 1":
// its first word counts).
QString tokenOf(const QJsonArray& elements, const QString& role, const QString& label) {
    for (const QJsonValue& element : elements) {
        if (element["role"].toString() != role) continue;
        const QString shown = element["label"].toString().trimmed();
        if (shown == label || shown.section(u' ', 0, 0) == label) return element["element_token"].toString();
    }
    return {};
}

// One request line and its answer line over a new connection; none without an answer.
std::optional<QJsonObject> exchange(const QString& socket, const QJsonObject& request) {
    QLocalSocket connection;
    connection.connectToServer(socket);
    if (!connection.waitForConnected(2000)) return std::nullopt;
    connection.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QByteArray answer;
    while (!answer.contains('\n') && connection.waitForReadyRead(5000)) answer += connection.readAll();
    if (!answer.contains('\n')) return std::nullopt;
    return QJsonDocument::fromJson(answer.left(answer.indexOf('\n'))).object();
}

QJsonObject elementOf(const QJsonArray& elements, const QString& label) {
    for (const QJsonValue& element : elements)
        if (element["label"].toString() == label) return element.toObject();
    return {};
}

class DaemonToolsOnADesktop : public testing::Test {
protected:
    struct Shared {
        qm::test::RealDesktop desktop;
        QTemporaryDir files;
        QString missing;
        qint64 calculator = 0;
        qint64 scene = 0;
        qint64 widgets = 0;
    };

    static void SetUpTestSuite() {
        shared = new Shared;
        const auto started = qm::test::startCalculator(shared->desktop);
        if (!started) {
            shared->missing = started.error();
            return;
        }
        shared->calculator = *started;
        // The scene window reads its scene and press log from its environment.
        const QString scene = shared->files.filePath("scene.json");
        if (!SimulatedDesktopScene::save(scene, {qm::test::toolsEditor()})) return;
        qputenv("QM_SCENE_WINDOW_FILE", QFile::encodeName(scene));
        qputenv("QM_SCENE_WINDOW_LOG", QFile::encodeName(shared->files.filePath("presses.log")));
        shared->scene = shared->desktop.launch(QStringLiteral(QM_TEST_PROGRAMS_DIR "/scene-window"), "Notes");
        shared->widgets =
            shared->desktop.launch(QStringLiteral(QM_TEST_PROGRAMS_DIR "/accessible-widgets"), "Accessible Widgets");
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    void SetUp() override {
        if (!shared->missing.isEmpty()) GTEST_FAIL() << shared->missing.toStdString();
        tools = std::make_unique<DaemonTools>(shared->desktop.services());
    }

    qint64 windowOf(qint64 pid) {
        const QJsonArray windows =
            tools->call("list_windows", {{"pid", pid}}).value("structuredContent")["windows"].toArray();
        return windows.isEmpty() ? 0 : windows.first()["window_id"].toInteger();
    }
    QJsonObject read(qint64 pid, qint64 window) {
        const QJsonObject result = tools->call("get_window_state", {{"pid", pid}, {"window_id", window}});
        EXPECT_FALSE(result["isError"].toBool()) << resultText(result).toStdString();
        return result["structuredContent"].toObject();
    }

    static inline Shared* shared = nullptr;
    std::unique_ptr<DaemonTools> tools;
};

TEST_F(DaemonToolsOnADesktop, AddsTwelveAndSevenOnTheCalculatorThroughItsTokens) {
    const qint64 pid = shared->calculator;
    ASSERT_GT(pid, 0) << "the calculator's window did not come up";
    const qint64 window = windowOf(pid);
    ASSERT_GT(window, 0);
    EXPECT_EQ(tools->target("get_window_state", {{"window_id", window}}).pid, pid);

    const QJsonObject state = read(pid, window);
    EXPECT_EQ(state["background_input"]["exact_window"]["status"].toString(), "resolved");
    const QJsonArray elements = state["elements"].toArray();
    for (const char* key : {"1", "2", "+", "7", "="}) {
        const QString token = tokenOf(elements, "AXButton", QString::fromUtf8(key));
        ASSERT_FALSE(token.isEmpty()) << "no key " << key << " in\n" << state["tree_markdown"].toString().toStdString();
        const QJsonObject clicked =
            tools->call("click", {{"pid", pid}, {"window_id", window}, {"element_token", token}});
        ASSERT_FALSE(clicked["isError"].toBool()) << key << ": " << resultText(clicked).toStdString();
    }
    const auto shows = [&](const char* text) {
        return qm::test::waitUntil([&] {
            const auto shown = qm::test::calculatorDisplay(shared->desktop.client(), pid);
            return shown && shown->trimmed() == QLatin1String(text);
        });
    };
    EXPECT_TRUE(shows("19"))
        << qm::test::calculatorDisplay(shared->desktop.client(), pid).value_or("(none)").toStdString();

    // A key pressed through the keyboard goes to the calculator raised in front: a digit after
    // the result starts the next number.
    const QJsonObject typed = tools->call("press_key", {{"pid", pid}, {"window_id", window}, {"key", "3"}});
    ASSERT_FALSE(typed["isError"].toBool()) << resultText(typed).toStdString();
    EXPECT_TRUE(shows("3"))
        << qm::test::calculatorDisplay(shared->desktop.client(), pid).value_or("(none)").toStdString();
}

TEST_F(DaemonToolsOnADesktop, ASceneWindowIsReadTypedIntoAndPressedOnTheRealDesktop) {
    const qint64 pid = shared->scene;
    ASSERT_GT(pid, 0) << "the scene window did not come up";
    const qint64 window = windowOf(pid);
    ASSERT_GT(window, 0);
    QJsonArray elements = read(pid, window)["elements"].toArray();
    EXPECT_EQ(elementOf(elements, "Name")["value"].toString(), "Ada");
    const QJsonObject password = elementOf(elements, "Password");
    ASSERT_FALSE(password.isEmpty());
    EXPECT_FALSE(password.contains("value"));

    // Text goes in through the field's editable text, and is seen there afterwards.
    const QJsonObject typed = tools->call("type_text", {{"pid", pid},
                                                        {"window_id", window},
                                                        {"element_token", elementOf(elements, "Name")["element_token"]},
                                                        {"text", " L."}});
    EXPECT_EQ(typed["structuredContent"]["effect"].toString(), "confirmed") << resultText(typed).toStdString();
    EXPECT_EQ(elementOf(read(pid, window)["elements"].toArray(), "Name")["value"].toString(), "Ada L.");

    const QJsonObject refused =
        tools->call("type_text",
                    {{"pid", pid}, {"window_id", window}, {"element_token", password["element_token"]}, {"text", "x"}});
    EXPECT_EQ(refusalCode(refused), "secure_field");

    const QJsonObject clicked = tools->call(
        "click", {{"pid", pid}, {"window_id", window}, {"element_token", tokenOf(elements, "AXButton", "Save")}});
    ASSERT_FALSE(clicked["isError"].toBool()) << resultText(clicked).toStdString();
    EXPECT_TRUE(qm::test::waitUntil([&] {
        QFile log(shared->files.filePath("presses.log"));
        return log.open(QIODevice::ReadOnly) && log.readAll() == "pressed Save\n";
    }));
}

TEST_F(DaemonToolsOnADesktop, ChoosesAMenuItemThroughTheMenuBar) {
    const qint64 pid = shared->widgets;
    ASSERT_GT(pid, 0) << "the widgets window did not come up";
    const QJsonObject missing = tools->call("invoke_menu", {{"pid", pid}, {"path", QJsonArray{"File", "Print"}}});
    EXPECT_TRUE(missing["isError"].toBool());
    const QJsonObject chosen = tools->call("invoke_menu", {{"pid", pid}, {"path", QJsonArray{"File", "Close Window"}}});
    ASSERT_FALSE(chosen["isError"].toBool()) << resultText(chosen).toStdString();
    EXPECT_TRUE(qm::test::waitUntil([&] { return windowOf(pid) == 0; }));
}

TEST_F(DaemonToolsOnADesktop, TheDaemonsProgramCapturesTheScreenAndKeepsTheClipboard) {
    QTemporaryDir runtime;
    const QString socket = QDir(runtime.path()).filePath("driver.sock");
    QProcess daemon;
    daemon.setProcessEnvironment(shared->desktop.environment());
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral(QM_CONTROL_DAEMON_BINARY),
                 {"serve", "--embedded", "--socket", socket, "--pid-file", QDir(runtime.path()).filePath("driver.pid"),
                  "--host-bundle-id", "com.quillmere.app", "--no-permissions-gate", "--glide-ms", "0", "--dwell-ms",
                  "0", "--permission-mode", "unrestricted", "--dangerously-bypass-approvals"});
    ASSERT_TRUE(qm::test::waitUntil([&] {
        const auto ready = exchange(socket, {{"method", "metadata"}});
        return ready && ready->value("ok").toBool();
    }));
    const auto call = [&](const QString& tool, const QJsonObject& args) {
        const auto answer = exchange(socket, {{"method", "call"}, {"name", tool}, {"args", args}});
        EXPECT_TRUE(answer && answer->value("ok").toBool()) << tool.toStdString();
        return answer ? answer->value("result").toObject() : QJsonObject();
    };

    const QString shot = runtime.filePath("screen.png");
    const QJsonObject desktop =
        call("get_desktop_state", {{"screenshot_out_file", shot}, {"max_image_dimension", 640}});
    EXPECT_FALSE(desktop["isError"].toBool()) << resultText(desktop).toStdString();
    EXPECT_EQ(QImage(shot, "PNG").size(), QSize(640, 400));
    EXPECT_FALSE(desktop["structuredContent"]["windows"].toArray().isEmpty());
    const QJsonObject screen = call("get_screen_size", {})["structuredContent"].toObject();
    EXPECT_EQ(screen["width"].toInt(), 1280);
    EXPECT_EQ(screen["height"].toInt(), 800);

    EXPECT_FALSE(call("clipboard_write", {{"text", "copied by the daemon"}})["isError"].toBool());
    EXPECT_EQ(call("clipboard_read", {})["structuredContent"].toObject()["text"].toString(), "copied by the daemon");

    daemon.terminate();
    EXPECT_TRUE(daemon.waitForFinished(3000));
}

}  // namespace
}  // namespace qm::ControlDaemon
