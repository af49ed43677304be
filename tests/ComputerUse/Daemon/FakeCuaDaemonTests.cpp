#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

#include "ComputerUse/Daemon/RawCuaClient.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Support/FakeCuaDaemon.h"
#include "Support/TestSupport.h"

namespace qm::fakecuadaemontests {
namespace {

using test::FakeCuaDaemon;
using test::FakeCuaMisbehaviour;
namespace FakeCuaWorld = test::FakeCuaWorld;
using test::rawCuaCall;
using test::rawCuaEnvelope;
using test::rawCuaExchange;
using Kind = FakeCuaMisbehaviour::Kind;

constexpr int kButtons = 250;

SimulatedApplication editorApplication() {
    SimulatedElement draft{.role = "AXWindow", .title = "Draft", .frame = QRect(100, 100, 800, 600)};
    for (int i = 1; i <= kButtons; ++i) {
        draft.children.push_back({.role = "AXButton",
                                  .title = QStringLiteral("Button %1").arg(i),
                                  .enabled = i != 2,
                                  .frame = QRect(110 + (i % 10) * 70, 110 + (i / 10) * 20, 60, 16)});
    }
    draft.children.push_back({.role = "AXStaticText", .title = "Status", .value = QStringLiteral("Saved")});
    return {.id = "org.example.Editor",
            .name = "Editor",
            .executable = "/usr/bin/editor",
            .running = true,
            .windows = {{.title = "Draft", .frame = QRect(100, 100, 800, 600), .content = draft},
                        {.title = "Inspector", .frame = QRect(950, 100, 300, 400), .onScreen = false}},
            .menuBar = SimulatedElement{.role = "AXMenuBar", .children = {{.role = "AXMenuBarItem", .title = "File"}}}};
}

class FakeCuaDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_desktop = std::make_shared<SimulatedDesktop>(m_folder.path());
        m_desktop->install(editorApplication());
        m_desktop->install({.id = "org.example.Notes",
                            .name = "Notes",
                            .running = true,
                            .windows = {{.title = "Notes", .frame = QRect(0, 0, 400, 300)}}});
        m_daemon =
            std::make_unique<FakeCuaDaemon>(FakeCuaDaemon::Options{.socketPath = socketPath(), .desktop = m_desktop});
        ASSERT_TRUE(m_daemon->isListening()) << m_daemon->failure().toStdString();
    }

    QString socketPath() const { return m_folder.filePath("driver.sock"); }
    qint64 editorPid() const { return m_desktop->pidOf("org.example.Editor"); }
    quint64 windowId(const QString& title) const {
        const QList<DesktopWindow> windows = m_desktop->windows().value();
        for (const DesktopWindow& window : windows)
            if (window.title == title) return window.id;
        return 0;
    }
    QJsonObject windowState(const QJsonObject& extra = {}) {
        QJsonObject args{{"pid", editorPid()}, {"window_id", qint64(windowId("Draft"))}};
        for (auto it = extra.begin(); it != extra.end(); ++it) args.insert(it.key(), it.value());
        return rawCuaCall(socketPath(), "get_window_state", args);
    }
    static QJsonObject structured(const QJsonObject& envelope) {
        return envelope["result"].toObject()["structuredContent"].toObject();
    }

    QTemporaryDir m_folder;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::unique_ptr<FakeCuaDaemon> m_daemon;
};

TEST_F(FakeCuaDaemonTest, TheProbeIsAnsweredWithAnObjectResultOnAPrivateSocket) {
    const QJsonObject envelope = rawCuaEnvelope(socketPath(), {{"method", "metadata"}});
    EXPECT_EQ(envelope["ok"], true);
    EXPECT_TRUE(envelope["result"].isObject());
    struct stat status {};
    ASSERT_EQ(::stat(socketPath().toUtf8().constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(m_daemon->requests().size(), 1u);
    EXPECT_EQ(m_daemon->requests()[0].method, "metadata");
}

TEST_F(FakeCuaDaemonTest, ListWindowsGivesTheProcessWindowsFrontToBack) {
    const QJsonObject envelope = rawCuaCall(socketPath(), "list_windows", {{"pid", editorPid()}});
    ASSERT_EQ(envelope["ok"], true);
    EXPECT_EQ(envelope["result"]["isError"], false);
    const QJsonArray windows = structured(envelope)["windows"].toArray();
    ASSERT_EQ(windows.size(), 2);
    const QJsonObject draft = windows[0].toObject();
    const QJsonObject inspector = windows[1].toObject();
    EXPECT_EQ(draft["window_id"].toInteger(), qint64(windowId("Draft")));
    EXPECT_EQ(draft["title"], "Draft");
    EXPECT_EQ(draft["pid"].toInteger(), editorPid());
    EXPECT_EQ(draft["is_on_screen"], true);
    EXPECT_EQ(draft["bounds"].toObject(), (QJsonObject{{"x", 100}, {"y", 100}, {"width", 800}, {"height", 600}}));
    EXPECT_EQ(inspector["title"], "Inspector");
    EXPECT_EQ(inspector["is_on_screen"], false);
    EXPECT_GT(draft["z_index"].toInteger(), inspector["z_index"].toInteger());

    const std::vector<test::FakeCuaRequest> calls = m_daemon->calls("list_windows");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (QJsonObject{{"pid", editorPid()}}));
}

TEST_F(FakeCuaDaemonTest, WindowStateFlattensTheTreeDepthFirst) {
    const QJsonObject envelope = windowState({{"max_elements", 700}, {"max_depth", 24}, {"timeout_ms", 3000}});
    ASSERT_EQ(envelope["ok"], true);
    const QJsonObject state = structured(envelope);
    const QJsonArray elements = state["elements"].toArray();
    ASSERT_EQ(elements.size(), kButtons + 2);
    const QJsonObject window = elements[0].toObject();
    EXPECT_EQ(window["role"], "AXWindow");
    EXPECT_EQ(window["depth"], 0);
    const QJsonObject second = elements[2].toObject();
    EXPECT_EQ(second["element_index"], 2);
    EXPECT_EQ(second["role"], "AXButton");
    EXPECT_EQ(second["label"], "Button 2");
    EXPECT_EQ(second["enabled"], false);
    EXPECT_EQ(second["depth"], 1);
    EXPECT_EQ(second["frame"].toObject()["w"], 60);
    EXPECT_EQ(second["frame"].toObject()["h"], 16);
    const auto button = m_desktop->windowTree(windowId("Draft"), {}).value()->root.children[1];
    EXPECT_EQ(second["element_token"], test::FakeCuaWorld::elementToken(button.id));
    EXPECT_EQ(elements.last()["value"], "Saved");
    EXPECT_EQ(state["elements_complete"], true);
    EXPECT_EQ(state["truncated"], false);
    const QString markdown = state["tree_markdown"].toString();
    EXPECT_TRUE(markdown.contains("\n  - AXButton \"Button 250\"\n")) << markdown.left(200).toStdString();
    EXPECT_TRUE(markdown.contains("  - AXStaticText \"Status\" = \"Saved\"\n"));
    EXPECT_TRUE(markdown.endsWith("- AXMenuBar\n  - AXMenuBarItem \"File\"\n"));
    EXPECT_FALSE(state.contains("degraded_reason"));

    const QString first = state["snapshot_id"].toString();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_NE(structured(windowState())["snapshot_id"].toString(), first);
}

TEST_F(FakeCuaDaemonTest, WindowStateReturnsNoMoreThanMaxElements) {
    const int total = kButtons + 2;
    for (const int limit : {1, 100, total, 700}) {
        const QJsonObject state = structured(windowState({{"max_elements", limit}}));
        const int returned = std::min(limit, total);
        EXPECT_EQ(state["elements"].toArray().size(), returned) << limit;
        EXPECT_EQ(state["returned_element_count"], returned) << limit;
        EXPECT_EQ(state["total_element_count"], total) << limit;
        EXPECT_EQ(state["truncated"], returned < total) << limit;
        EXPECT_EQ(state["elements_complete"], returned == total) << limit;
        EXPECT_EQ(state["tree_markdown"].toString().count("- AXButton"), std::clamp(returned - 1, 0, kButtons))
            << limit;
    }
}

TEST_F(FakeCuaDaemonTest, TheScreenshotIsWrittenWhereAsked) {
    const QString path = m_folder.filePath("shot.png");
    const QJsonObject envelope = windowState({{"include_screenshot", true}, {"screenshot_out_file", path}});
    ASSERT_EQ(envelope["result"]["isError"], false);
    const QImage image(path, "PNG");
    EXPECT_EQ(image.size(), QSize(800, 600));
    (void)windowState({{"screenshot_out_file", m_folder.filePath("unasked.png")}});
    EXPECT_FALSE(QFileInfo::exists(m_folder.filePath("unasked.png")));
}

TEST_F(FakeCuaDaemonTest, WhatTheWorldCannotAnswerIsAToolError) {
    const QJsonObject unknown = rawCuaCall(socketPath(), "summon_window", {{"pid", editorPid()}});
    EXPECT_EQ(unknown["ok"], true);
    EXPECT_EQ(unknown["result"]["isError"], true);
    EXPECT_EQ(unknown["result"]["content"][0]["text"], "Unknown tool: summon_window");

    const QJsonObject foreign =
        rawCuaCall(socketPath(), "get_window_state",
                   {{"pid", m_desktop->pidOf("org.example.Notes")}, {"window_id", qint64(windowId("Draft"))}});
    EXPECT_EQ(foreign["result"]["isError"], true);
    EXPECT_EQ(structured(foreign)["code"], "window_id_not_found");

    m_desktop->setTrusted(false);
    const QJsonObject degraded = structured(windowState());
    EXPECT_TRUE(degraded["degraded_reason"].toString().startsWith("ax_window_unresolved"));
    EXPECT_EQ(degraded["elements"].toArray().size(), 0);

    const QJsonObject garbage = [&] {
        const auto reply = rawCuaExchange(socketPath(), "not json\n");
        return QJsonDocument::fromJson(reply->bytes).object();
    }();
    EXPECT_EQ(garbage["ok"], false);
    EXPECT_TRUE(garbage["error"].isString());
}

TEST_F(FakeCuaDaemonTest, ScriptedRefusalsTakeTheRequestsTheyMatch) {
    m_daemon->misbehave({.kind = Kind::refuse, .tool = "list_windows", .times = 1, .error = "Not today."});
    m_daemon->misbehave({.kind = Kind::refuse, .tool = "get_window_state", .times = 1});
    m_daemon->misbehave({.kind = Kind::expiredManifest, .times = 1});
    m_daemon->misbehave({.kind = Kind::refuseBackground, .tool = "click"});

    EXPECT_EQ(rawCuaCall(socketPath(), "list_windows", {}), (QJsonObject{{"ok", false}, {"error", "Not today."}}));
    EXPECT_EQ(windowState(), (QJsonObject{{"ok", false}}));
    // The probe is never an expired session.
    EXPECT_EQ(rawCuaEnvelope(socketPath(), {{"method", "metadata"}})["ok"], true);
    const QJsonObject expired = rawCuaCall(socketPath(), "list_windows", {{"pid", editorPid()}});
    EXPECT_EQ(expired["ok"], false);
    EXPECT_TRUE(expired["error"].toString().toLower().contains("capability manifest"));
    EXPECT_TRUE(expired["error"].toString().toLower().contains("expired"));
    EXPECT_EQ(rawCuaCall(socketPath(), "list_windows", {{"pid", editorPid()}})["ok"], true);

    const QJsonObject background =
        rawCuaCall(socketPath(), "click", {{"pid", editorPid()}, {"delivery_mode", "background"}});
    EXPECT_EQ(background["result"]["isError"], true);
    EXPECT_EQ(structured(background)["status"], "refused");
    EXPECT_EQ(structured(background)["refusal"].toObject()["code"], "background_unavailable");
    const QJsonObject foreground =
        rawCuaCall(socketPath(), "click", {{"pid", editorPid()}, {"delivery_mode", "foreground"}});
    EXPECT_FALSE(structured(foreground).contains("status"));
}

TEST_F(FakeCuaDaemonTest, FaultsReachTheClientAsTheyWouldFromABrokenDaemon) {
    const QByteArray probe = "{\"method\":\"metadata\"}\n";
    const QByteArray usual = rawCuaExchange(socketPath(), probe)->bytes;

    m_daemon->misbehave({.kind = Kind::closeWithoutAnswer, .times = 1});
    const auto closed = rawCuaExchange(socketPath(), probe);
    EXPECT_TRUE(closed->bytes.isEmpty());
    EXPECT_FALSE(closed->timedOut);

    m_daemon->misbehave({.kind = Kind::neverAnswer, .times = 1});
    const auto silent = rawCuaExchange(socketPath(), probe, std::chrono::milliseconds(100));
    EXPECT_TRUE(silent->bytes.isEmpty());
    EXPECT_TRUE(silent->timedOut);

    m_daemon->misbehave({.kind = Kind::trickle, .times = 1, .interval = std::chrono::milliseconds(2)});
    const auto trickled = rawCuaExchange(socketPath(), probe);
    EXPECT_EQ(trickled->bytes, usual);
    EXPECT_GT(trickled->reads, 1);

    for (const qsizetype bytes : {qsizetype(64000), qsizetype(64001)}) {
        m_daemon->misbehave({.kind = Kind::oversized, .times = 1, .bytes = bytes});
        const auto padded = rawCuaExchange(socketPath(), probe);
        EXPECT_EQ(padded->bytes.size(), bytes);
        EXPECT_TRUE(padded->bytes.endsWith("}" + QByteArray(bytes - usual.size(), ' ') + "\n"));
        EXPECT_EQ(QJsonDocument::fromJson(padded->bytes).object(), QJsonDocument::fromJson(usual).object());
    }
    EXPECT_EQ(m_daemon->requests().size(), 6u);
}

TEST_F(FakeCuaDaemonTest, AHeldConnectionDoesNotKeepTheDaemonFromStopping) {
    m_daemon->misbehave({.kind = Kind::neverAnswer});
    const int held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().toUtf8().constData());
    ASSERT_EQ(::connect(held, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const QByteArray probe = "{\"method\":\"metadata\"}\n";
    ASSERT_EQ(::send(held, probe.constData(), size_t(probe.size()), MSG_NOSIGNAL), probe.size());
    ASSERT_TRUE(test::waitUntil([&] { return !m_daemon->requests().empty(); }));
    m_daemon->stop();
    char byte = 0;
    EXPECT_EQ(::recv(held, &byte, 1, 0), 0);
    ::close(held);
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    EXPECT_FALSE(rawCuaExchange(socketPath(), probe).has_value());
}

TEST_F(FakeCuaDaemonTest, AScriptedAnswerStandsInForTheWorld) {
    m_daemon->setScriptedAnswer([](const test::FakeCuaRequest& request) -> std::optional<QJsonObject> {
        if (request.name != u"click") return std::nullopt;
        return QJsonObject{{"ok", true},
                           {"result", QJsonObject{{"structuredContent", QJsonObject{{"verified", true}}}}}};
    });
    EXPECT_EQ(structured(rawCuaCall(socketPath(), "click", {}))["verified"], true);
    EXPECT_EQ(structured(windowState())["elements"].toArray().size(), kButtons + 2);
}

// A chat window whose Send button and Return both send the box's text and clear it.
SimulatedApplication chatApplication(std::shared_ptr<QStringList> sent) {
    auto send = [sent](SimulatedDesktop& desktop) {
        const AccessibilityElementId box = *desktop.elementWithIdentifier("box");
        sent->append(desktop.element(box)->value.value_or(QString()));
        desktop.setElementValue(box, QString());
    };
    SimulatedElement window{.role = "AXWindow", .title = "Chat", .frame = QRect(0, 0, 400, 300)};
    window.children.push_back({.role = "AXTextField",
                               .title = "Message",
                               .identifier = "box",
                               .value = QStringLiteral("old note"),
                               .editable = true,
                               .frame = QRect(10, 250, 300, 30),
                               .onReturn = send});
    window.children.push_back(
        {.role = "AXButton", .title = "Send", .identifier = "send", .frame = QRect(320, 250, 60, 30), .onPress = send});
    window.children.push_back({.role = "AXSlider",
                               .title = "Volume",
                               .identifier = "volume",
                               .value = QStringLiteral("3"),
                               .valueSettable = true});
    SimulatedElement save{.role = "AXMenuItem", .title = "Save", .identifier = "save", .pressable = true};
    return {.id = "org.example.Chat",
            .name = "Chat",
            .running = true,
            .windows = {{.title = "Chat", .frame = QRect(0, 0, 400, 300), .content = window}},
            .menuBar = SimulatedElement{
                .role = "AXMenuBar",
                .children = {
                    {.role = "AXMenuBarItem", .title = "File", .children = {{.role = "AXMenu", .children = {save}}}}}}};
}

TEST_F(FakeCuaDaemonTest, EffectToolsActOnTheDesktopAndAreRecorded) {
    auto sent = std::make_shared<QStringList>();
    m_desktop->install(chatApplication(sent));
    const qint64 pid = m_desktop->pidOf("org.example.Chat");
    auto id = [&](const char* identifier) { return *m_desktop->elementWithIdentifier(identifier); };
    auto token = [&](const char* identifier) { return FakeCuaWorld::elementToken(id(identifier)); };
    auto valueOf = [&](const char* identifier) { return m_desktop->element(id(identifier))->value.value_or(""); };
    // The structured result, or an "error" entry when the tool failed.
    auto call = [&](const char* tool, QJsonObject args) {
        args.insert("pid", pid);
        args.insert("window_id", qint64(windowId("Chat")));
        const QJsonObject result = rawCuaCall(socketPath(), tool, args)["result"].toObject();
        return result["isError"].toBool() ? QJsonObject{{"error", true}} : result["structuredContent"].toObject();
    };
    const QString box = token("box");

    // Select all, type, submit, restore: the draft comes back after the send.
    EXPECT_EQ(call("press_key", {{"element_token", box}, {"key", "a"}, {"modifiers", QJsonArray{"cmd"}}})["effect"],
              "confirmed");
    EXPECT_EQ(call("type_text", {{"element_token", box}, {"text", "hello"}})["verified"], true);
    EXPECT_EQ(call("press_key", {{"element_token", box}, {"key", "return"}, {"modifiers", QJsonArray{}}})["verified"],
              true);
    EXPECT_EQ(call("type_text", {{"element_token", box}, {"text", "old note"}})["verified"], true);
    EXPECT_EQ(*sent, QStringList{"hello"});
    EXPECT_EQ(valueOf("box"), "old note");

    // Without the select-all chord typed text goes in at the caret.
    EXPECT_EQ(call("type_text", {{"element_token", box}, {"text", "!"}})["verified"], true);
    EXPECT_EQ(valueOf("box"), "old note!");

    EXPECT_EQ(call("click", {{"element_token", token("send")}})["verified"], true);
    EXPECT_EQ(m_desktop->pressCount(id("send")), 1);
    EXPECT_EQ(sent->size(), 2);
    EXPECT_EQ(call("set_value", {{"element_token", token("volume")}, {"value", "7"}})["verified"], true);
    EXPECT_EQ(valueOf("volume"), "7");
    EXPECT_EQ(call("invoke_menu", {{"path", QJsonArray{"File", "Save"}}})["verified"], true);
    EXPECT_EQ(m_desktop->pressCount(id("save")), 1);

    // Refusals: a menu that is not there, typing into a button, another app's token.
    EXPECT_EQ(call("invoke_menu", {{"path", QJsonArray{"File", "Print"}}})["error"], true);
    EXPECT_EQ(call("type_text", {{"element_token", token("send")}, {"text", "x"}})["error"], true);
    const QJsonObject foreign =
        rawCuaCall(socketPath(), "click", {{"pid", editorPid()}, {"element_token", token("send")}, {"window_id", 1}});
    EXPECT_EQ(foreign["result"].toObject()["isError"], true);
    EXPECT_EQ(m_desktop->pressCount(id("send")), 1);
    EXPECT_EQ(m_daemon->calls("press_key").size(), 2u);
    EXPECT_EQ(m_daemon->calls("type_text").size(), 4u);
}

TEST_F(FakeCuaDaemonTest, ARelayPassesEveryConnectionToTheOtherDaemon) {
    const QString relayPath = m_folder.filePath("relay.sock");
    FakeCuaDaemon relay({.socketPath = relayPath, .relayTo = socketPath()});
    ASSERT_TRUE(relay.isListening());
    m_daemon->misbehave(
        {.kind = Kind::trickle, .tool = "list_windows", .times = 1, .interval = std::chrono::milliseconds(1)});
    const QJsonObject windows = rawCuaCall(relayPath, "list_windows", {{"pid", editorPid()}});
    EXPECT_EQ(structured(windows)["windows"].toArray().size(), 2);
    EXPECT_EQ(structured(rawCuaCall(relayPath, "get_window_state",
                                    {{"pid", editorPid()}, {"window_id", qint64(windowId("Draft"))}}))["elements"]
                  .toArray()
                  .size(),
              kButtons + 2);
    EXPECT_EQ(m_daemon->calls("list_windows").size(), 1u);
    EXPECT_TRUE(relay.requests().empty());

    // With the far daemon gone the relay hangs up, before or after it took the request.
    m_daemon->stop();
    const auto unreachable = rawCuaExchange(relayPath, "{\"method\":\"metadata\"}\n");
    if (unreachable)
        EXPECT_TRUE(unreachable->bytes.isEmpty());
    else
        EXPECT_EQ(unreachable.error(), "write");
}

}  // namespace
}  // namespace qm::fakecuadaemontests
