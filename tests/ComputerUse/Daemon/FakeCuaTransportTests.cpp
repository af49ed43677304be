// The application's own transport against the fake daemon: what the fake answers is what
// the computer-control code reads.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QTemporaryDir>

#include "ComputerUse/Runtime/CuaDaemonTransport.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Support/FakeCuaDaemon.h"

namespace qm::fakecuatransporttests {
namespace {

using test::FakeCuaDaemon;
using Kind = test::FakeCuaMisbehaviour::Kind;

class FakeCuaTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_desktop = std::make_shared<SimulatedDesktop>(m_folder.path());
        SimulatedElement window{.role = "AXWindow", .title = "Draft", .frame = QRect(0, 0, 400, 300)};
        window.children.push_back({.role = "AXButton", .title = "Send", .frame = QRect(10, 10, 60, 20)});
        m_desktop->install({.id = "org.example.Editor",
                            .name = "Editor",
                            .running = true,
                            .windows = {{.title = "Draft", .frame = QRect(0, 0, 400, 300), .content = window}}});
        m_daemon = std::make_unique<FakeCuaDaemon>(
            FakeCuaDaemon::Options{.socketPath = m_folder.filePath("driver.sock"), .desktop = m_desktop});
        ASSERT_TRUE(m_daemon->isListening());
    }

    std::expected<QJsonObject, CuaTransportError> call(const QString& tool, const QJsonObject& args) {
        auto pending = CuaDaemonTransport::callTool(m_daemon->socketPath(), tool, args, nullptr);
        return QCoro::waitFor(std::move(pending));
    }
    qint64 pid() const { return m_desktop->pidOf("org.example.Editor"); }

    QTemporaryDir m_folder;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::unique_ptr<FakeCuaDaemon> m_daemon;
};

TEST_F(FakeCuaTransportTest, TheProbeAndAWindowReadComeBackAsTheDriverReadsThem) {
    EXPECT_TRUE(QCoro::waitFor(CuaDaemonTransport::isReady(m_daemon->socketPath())));

    const auto windows = call("list_windows", {{"pid", pid()}});
    ASSERT_TRUE(windows.has_value()) << windows.error().description().toStdString();
    const QJsonObject window = windows->value("windows").toArray().at(0).toObject();
    const auto state = call("get_window_state", {{"pid", pid()},
                                                 {"window_id", window.value("window_id")},
                                                 {"max_elements", 700},
                                                 {"max_depth", 24},
                                                 {"timeout_ms", 3000}});
    ASSERT_TRUE(state.has_value()) << state.error().description().toStdString();
    EXPECT_FALSE(state->contains("_is_error"));
    EXPECT_EQ(state->value("elements").toArray().at(1).toObject().value("label"), "Send");
    EXPECT_FALSE(state->value("snapshot_id").toString().isEmpty());

    const std::vector<test::FakeCuaRequest> reads = m_daemon->calls("get_window_state");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].args.value("session"), "quillmere");
    EXPECT_TRUE(reads[0].line.startsWith(R"({"args":{"max_depth":24,"max_elements":700,"pid":)"));
    EXPECT_TRUE(reads[0].line.endsWith(
        R"("client_kind":"unknown","method":"call","name":"get_window_state","observation_origin":"direct"})"));
}

TEST_F(FakeCuaTransportTest, ScriptedRefusalsReadAsTheDaemonsOwn) {
    m_daemon->misbehave({.kind = Kind::refuse, .times = 1});
    EXPECT_FALSE(QCoro::waitFor(CuaDaemonTransport::isReady(m_daemon->socketPath())));

    m_daemon->misbehave({.kind = Kind::expiredManifest, .times = 1});
    const auto expired = call("list_windows", {{"pid", pid()}});
    ASSERT_FALSE(expired.has_value());
    EXPECT_EQ(expired.error().kind, CuaTransportError::Kind::daemonRejected);
    EXPECT_TRUE(ComputerControlPolicy::isManifestExpiry(expired.error().detail));

    m_daemon->misbehave({.kind = Kind::refuseBackground, .tool = "click"});
    const auto refused = call("click", {{"pid", pid()}, {"window_id", 7}, {"delivery_mode", "background"}});
    ASSERT_TRUE(refused.has_value());
    const auto refusal = ComputerControlPolicy::driverRefusal(*refused);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->backgroundUnavailable);
    EXPECT_EQ(refusal->code, "background_unavailable");

    const auto unknown = call("summon_window", {{"pid", pid()}, {"delivery_mode", "foreground"}});
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->value("_is_error"), true);
    EXPECT_EQ(unknown->value("_error_text"), "Unknown tool: summon_window");
}

TEST_F(FakeCuaTransportTest, AnAnswerPastTheBoundIsRefusedAndOneAtItIsTaken) {
    for (const auto& [bytes, accepted] : {std::pair{qint64(64000), true}, std::pair{qint64(64001), false}}) {
        m_daemon->misbehave({.kind = Kind::oversized, .times = 1, .bytes = bytes});
        EXPECT_EQ(QCoro::waitFor(CuaDaemonTransport::isReady(m_daemon->socketPath())), accepted) << bytes;
    }
}

}  // namespace
}  // namespace qm::fakecuatransporttests
