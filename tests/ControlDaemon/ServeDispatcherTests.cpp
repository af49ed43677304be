#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "ControlDaemon/DaemonDispatcher.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::ControlDaemon {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kCalculatorPid = 4100;
constexpr qint64 kKittyPid = 4200;

const QByteArray kPolicy =
    "version: 2\nmode: bounded\nexpires_after: 10s\nidle_timeout: 2s\n"
    "allow:\n  tools:\n    - get_window_state\n    - click\n    - list_windows\n"
    "resources:\n  apps:\n    - bundle_id: \"org.gnome.Calculator\"\n      windows: all\n";

const QJsonObject envelope(const QByteArray& line) {
    EXPECT_TRUE(line.endsWith('\n'));
    return QJsonDocument::fromJson(line).object();
}

QByteArray request(const QString& tool, const QJsonObject& args) {
    return QJsonDocument(QJsonObject{{"method", "call"}, {"name", tool}, {"args", args}})
        .toJson(QJsonDocument::Compact);
}

QString text(const QJsonObject& result) { return result["content"].toArray().first().toObject()["text"].toString(); }

// The stand-in tools: pids of a calculator and a terminal, and a record of what ran.
struct StubTools {
    QStringList ran;

    DaemonDispatcher::Tools tools() {
        return {[](const QString&, const QJsonObject& args) {
                    CallTarget target;
                    if (args.contains("pid")) target.pid = args["pid"].toInteger();
                    if (target.pid == kCalculatorPid) target.applicationId = "org.gnome.Calculator";
                    if (target.pid == kKittyPid) target.applicationId = "kitty";
                    return target;
                },
                [this](const QString& tool, const QJsonObject&) {
                    ran.append(tool);
                    return QJsonObject{{"isError", false}, {"structuredContent", QJsonObject{{"ran", tool}}}};
                },
                {"list_windows", "get_window_state", "click", "kill_app", "list_apps"}};
    }
};

class ServeDispatcherTests : public ::testing::Test {
protected:
    DaemonDispatcher bounded() {
        auto policy = SessionPolicy::parse(kPolicy);
        EXPECT_TRUE(policy) << policy.error().toStdString();
        return DaemonDispatcher(m_stub.tools(), {std::move(*policy)}, m_clock);
    }

    ManualClock m_clock;
    StubTools m_stub;
};

TEST_F(ServeDispatcherTests, MetadataListsTheToolsThisSessionMayUse) {
    DaemonDispatcher dispatcher = bounded();
    const QJsonObject ready = envelope(dispatcher.answer(R"({"method":"metadata"})"));
    EXPECT_TRUE(ready["ok"].toBool());
    EXPECT_EQ(ready["result"]["tools"].toArray(), QJsonArray({"list_windows", "get_window_state", "click"}));

    DaemonDispatcher unrestricted(m_stub.tools(), {}, m_clock);
    EXPECT_EQ(envelope(unrestricted.answer(R"({"method":"metadata"})"))["result"]["tools"].toArray().size(), 5);
}

TEST_F(ServeDispatcherTests, RejectsRequestsThatAreNotCalls) {
    DaemonDispatcher dispatcher(m_stub.tools(), {}, m_clock);
    const struct {
        QByteArray line;
        const char* error;
    } cases[] = {
        {"not json", "The request is not a JSON object."},
        {"[1,2]", "The request is not a JSON object."},
        {R"({"method":"launch"})", "Unknown method \"launch\"."},
        {R"({"method":"call"})", "A call needs a tool name."},
        {R"({"method":"call","name":"click","args":[1]})", "A call's arguments must be a JSON object."},
    };
    for (const auto& c : cases) {
        const QJsonObject answer = envelope(dispatcher.answer(c.line));
        EXPECT_FALSE(answer["ok"].toBool()) << c.line.toStdString();
        EXPECT_EQ(answer["error"].toString(), c.error);
    }
    const QJsonObject unknown = envelope(dispatcher.answer(request("open_window", {})))["result"].toObject();
    EXPECT_TRUE(unknown["isError"].toBool());
    EXPECT_EQ(text(unknown), "Unknown tool \"open_window\".");
    EXPECT_TRUE(m_stub.ran.isEmpty());
}

TEST_F(ServeDispatcherTests, EnforcesTheSessionPolicyBeforeTheToolRuns) {
    DaemonDispatcher dispatcher = bounded();
    const struct {
        QString tool;
        QJsonObject args;
        std::optional<QString> code;
    } cases[] = {
        {"get_window_state", {{"pid", kCalculatorPid}, {"window_id", 7}}, std::nullopt},
        {"get_window_state", {{"pid", kKittyPid}, {"window_id", 9}}, "app_not_allowed"},
        {"kill_app", {{"pid", kCalculatorPid}}, "tool_not_allowed"},
        {"list_windows", {}, "app_required"},
    };
    for (const auto& c : cases) {
        const QJsonObject answer = envelope(dispatcher.answer(request(c.tool, c.args)));
        ASSERT_TRUE(answer["ok"].toBool());
        const QJsonObject result = answer["result"].toObject();
        if (!c.code) {
            EXPECT_EQ(result["structuredContent"]["ran"].toString(), c.tool);
            continue;
        }
        // Read as the application reads a daemon's refusal.
        QJsonObject marked = result["structuredContent"].toObject();
        marked.insert("_is_error", true);
        const auto refusal = ComputerControlPolicy::driverRefusal(marked);
        ASSERT_TRUE(refusal) << c.tool.toStdString();
        EXPECT_EQ(refusal->code, c.code);
        EXPECT_FALSE(refusal->isToolError);
        EXPECT_EQ(refusal->message, text(result));
    }
    EXPECT_EQ(m_stub.ran, QStringList{"get_window_state"});
}

TEST_F(ServeDispatcherTests, RefusesBackgroundDeliverySoTheAppRepeatsItInFront) {
    DaemonDispatcher dispatcher(m_stub.tools(), {}, m_clock);
    const QJsonObject result = envelope(dispatcher.answer(
        request("click", {{"pid", kCalculatorPid}, {"delivery_mode", "background"}})))["result"]
                                   .toObject();
    EXPECT_TRUE(result["isError"].toBool());
    EXPECT_EQ(result["structuredContent"]["status"].toString(), "refused");
    QJsonObject marked = result["structuredContent"].toObject();
    marked.insert("_is_error", true);
    const auto refusal = ComputerControlPolicy::driverRefusal(marked);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->backgroundUnavailable);
    EXPECT_TRUE(ComputerControlPolicy::isBackgroundDeliveryRefusal(refusal->message));
    EXPECT_TRUE(m_stub.ran.isEmpty());
}

TEST_F(ServeDispatcherTests, ASessionEndsAfterItsIdleTimeOrItsTerm) {
    DaemonDispatcher dispatcher = bounded();
    const QByteArray call = request("get_window_state", {{"pid", kCalculatorPid}});
    for (int i = 0; i < 4; ++i) {
        m_clock.advance(1900ms);
        EXPECT_TRUE(envelope(dispatcher.answer(call))["ok"].toBool()) << i;
    }
    m_clock.advance(2100ms);  // 9.7 s since the start, 2.1 s idle
    const QJsonObject expired = envelope(dispatcher.answer(call));
    EXPECT_FALSE(expired["ok"].toBool());
    EXPECT_EQ(expired["error"].toString(), "capability manifest expired");
    EXPECT_TRUE(ComputerControlPolicy::isManifestExpiry(expired["error"].toString()));
    EXPECT_FALSE(envelope(dispatcher.answer(call))["ok"].toBool());
    EXPECT_TRUE(envelope(dispatcher.answer(R"({"method":"metadata"})"))["ok"].toBool());

    DaemonDispatcher busy = bounded();
    for (int i = 0; i < 5; ++i) {
        m_clock.advance(1900ms);
        (void)busy.answer(call);  // each call keeps the session from idling out
    }
    m_clock.advance(600ms);  // 10.1 s since the start
    EXPECT_EQ(envelope(busy.answer(call))["error"].toString(), "capability manifest expired");
}

}  // namespace
}  // namespace qm::ControlDaemon
