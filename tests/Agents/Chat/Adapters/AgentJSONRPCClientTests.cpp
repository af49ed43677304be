#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/AgentJSONRPCClient.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Text/ShellQuote.h"
#include "Support/TestSupport.h"

namespace qm::jsonrpcclienttests {
namespace {

using namespace std::chrono_literals;
using Result = AgentJSONRPCClient::Result;

const QString& kAgent = test::kScriptedChatAgent;
using test::later;
using test::zshMissing;

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }
Result failure(const QString& text) { return std::unexpected(AgentChatAdapterError::protocolFailure(text)); }
const Result kNotRunning = std::unexpected(AgentChatAdapterError::notRunning());

struct Request {
    QJsonValue id;
    QString method;
    QJsonObject params;
};

// The scripted agent behind a client, started through real zsh with a home and startup
// folder of its own so that no start-up file of this machine's user runs.
struct Agent {
    ManualClock clock;
    QTemporaryDir home;
    QTemporaryDir project;
    std::shared_ptr<AgentJSONRPCClient> client = AgentJSONRPCClient::create(clock);
    QList<Request> requests;
    QList<std::pair<QString, QJsonObject>> notifications;
    int treeNotifications = 0;
    QStringList errorLines;
    int exits = 0;
    std::optional<std::int32_t> status;

    // `throughTree`: notifications are taken as the Codex adapter takes them, read by simdjson.
    explicit Agent(bool throughTree = false) {
        if (throughTree)
            client->readOnTree({.notification =
                                    [this](const QString& method, const AgentChatJsonObject& params) {
                                        notifications.append({method, params.toJsonObject()});
                                        ++treeNotifications;
                                    },
                                .request = {}});
        client->onRequest = [this](const QJsonValue& id, const QString& method, const QJsonObject& params) {
            requests.append({id, method, params});
        };
        client->onNotification = [this](const QString& method, const QJsonObject& params) {
            notifications.append({method, params});
        };
        client->onStderrLine = [this](const QString& line) { errorLines << line; };
        client->onExit = [this](std::optional<std::int32_t> code) {
            ++exits;
            status = code;
        };
    }

    ~Agent() {
        client->process().terminate();
        test::waitUntil([&] { return exits == 1 && client.use_count() == 1; });
    }

    bool launch(const QStringList& steps) {
        const auto command =
            ShellQuote::commandLine(QStringList{kAgent, QStringLiteral("--record"), recordPath(), "--"} + steps);
        const auto launched =
            client->process().launch(command.value_or(QString()), project.path(),
                                     {{QStringLiteral("HOME"), home.path()}, {QStringLiteral("ZDOTDIR"), home.path()}});
        EXPECT_TRUE(launched) << (launched ? "" : describe(launched.error()).toStdString());
        return launched.has_value();
    }

    QString recordPath() const { return home.filePath(QStringLiteral("record")); }
    // The record's lines of one kind ("input", "reply"), decoded.
    QStringList recorded(const QString& kind) const { return test::recordedOfKind(recordPath(), kind); }
    bool waitForRecorded(const QString& kind, qsizetype count) {
        return test::waitUntil([&] { return recorded(kind).size() >= count; });
    }
    bool waitFor(const std::shared_ptr<std::optional<Result>>& result) {
        return test::waitUntil([&] { return result->has_value(); });
    }
};

TEST(AgentJSONRPCClient, NumbersRequestsFromOneAndReadsResponsesWithoutAJsonrpcMember) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    // Not running yet: fails at once and uses no identifier.
    EXPECT_EQ(QCoro::waitFor(agent.client->request("early", {})), kNotRunning);

    ASSERT_TRUE(agent.launch({R"(answer initialize {"id":@@,"result":{"path":"a\\/b"}}\n)", "hold session/new",
                              R"(release session/new {"id":"@@","result":{"n":2}}\n)", "read"}));
    const auto first = later(agent.client->request("initialize", {}));
    QJsonObject params;
    params.insert("cwd", "/p/q");
    params.insert("ratio", 0.5);
    const auto second = later(agent.client->request("session/new", params));
    ASSERT_TRUE(agent.waitFor(first) && agent.waitFor(second));
    EXPECT_EQ(**first, Result(object(R"({"path":"a/b"})")));
    // The answer under the string "2" completes request 2.
    EXPECT_EQ(**second, Result(object(R"({"n":2})")));

    agent.client->notify("initialized", {});
    ASSERT_TRUE(agent.waitForRecorded("input", 3));
    EXPECT_EQ(agent.recorded("input"),
              (QStringList{R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})",
                           R"({"id":2,"jsonrpc":"2.0","method":"session\/new","params":{"cwd":"\/p\/q","ratio":0.5}})",
                           R"({"jsonrpc":"2.0","method":"initialized","params":{}})"}));
}

TEST(AgentJSONRPCClient, CompletesEachRequestByTheShapeOfItsResponse) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QList<std::pair<QString, Result>> cases{
        {R"({"id":@@,"error":{"code":-32000,"message":"Busy","data":"try later"}})", failure("Busy: try later")},
        {R"({"id":@@,"error":{"code":-32603}})", failure("JSON-RPC error")},
        {R"({"id":@@,"error":{"code":1,"data":7}})", failure("JSON-RPC error: 7")},
        {R"({"id":@@,"result":true})", Result(QJsonObject())},
        {R"({"id":@@})", Result(QJsonObject())},
        {R"({"id":@@,"error":"bad","result":{"a":1}})", Result(object(R"({"a":1})"))},
        {R"({"id":@@.9,"result":{"fraction":"dropped"}})", Result(object(R"({"fraction":"dropped"})"))},
        // Lines that answer nothing are passed over.
        {R"(not json\n[1]\n{"id":99,"result":{}}\n{"result":{"x":1}}\n{"id":@@,"result":{"after":"noise"}})",
         Result(object(R"({"after":"noise"})"))},
    };
    QStringList steps;
    for (qsizetype i = 0; i < cases.size(); ++i)
        steps << QStringLiteral("answer m%1 %2\\n").arg(i + 1).arg(cases[i].first);
    steps << "read";
    Agent agent;
    ASSERT_TRUE(agent.launch(steps));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Result result = QCoro::waitFor(agent.client->request(QStringLiteral("m%1").arg(i + 1), {}));
        EXPECT_EQ(result, cases[i].second) << cases[i].first.toStdString();
    }
}

// The value at the end of `path` in `object`; undefined where the path ends early.
QJsonValue at(const QJsonObject& object, const AgentJSONRPCResultMembers::Path& path) {
    QJsonValue value(object);
    for (const QLatin1StringView key : path) {
        if (!value.isObject()) return QJsonValue(QJsonValue::Undefined);
        value = value.toObject().value(key);
    }
    return value;
}

// A caller reads the same values on its paths as from the whole result Qt's reader gives.
TEST(AgentJSONRPCResultMembers, KeepsOnlyTheValuesOnItsPathsWhereTheWholeResultHasThem) {
    using Path = AgentJSONRPCResultMembers::Path;
    const Path threadID{QLatin1String("thread"), QLatin1String("id")};
    const Path threadName{QLatin1String("thread"), QLatin1String("name")};
    const Path model{QLatin1String("model")};
    const Path thread{QLatin1String("thread")};
    const struct {
        const char* result;
        std::optional<std::vector<Path>> paths;
        const char* read;
    } cases[] = {
        // The whole result where no paths are given.
        {R"({"a":1,"b":{"c":[1,{"d":null}]},"e":"caf\u00e9"})", std::nullopt,
         R"({"a":1,"b":{"c":[1,{"d":null}]},"e":"caf\u00e9"})"},
        {R"({"a":1})", std::vector<Path>{}, "{}"},
        {R"({"thread":{"id":"t-1","turns":[{"id":"u"}],"name":"n"},"model":"m","extra":{"x":1}})",
         std::vector<Path>{threadID, model}, R"({"thread":{"id":"t-1"},"model":"m"})"},
        // Two paths through one object meet in it.
        {R"({"thread":{"id":"t-1","turns":[],"name":"n"}})", std::vector<Path>{threadID, threadName},
         R"({"thread":{"id":"t-1","name":"n"}})"},
        // A path that ends at an object takes it whole, before or after a path into it.
        {R"({"thread":{"id":"t-1","name":"n"},"model":"m"})", std::vector<Path>{threadID, thread},
         R"({"thread":{"id":"t-1","name":"n"}})"},
        {R"({"thread":{"id":"t-1","name":"n"},"model":"m"})", std::vector<Path>{thread, threadName, model},
         R"({"thread":{"id":"t-1","name":"n"},"model":"m"})"},
        // A value kept whole, whatever it holds.
        {R"({"model":{"name":"m","sizes":[1,2.5,true]}})", std::vector<Path>{model},
         R"({"model":{"name":"m","sizes":[1,2.5,true]}})"},
        // A path that ends early, or passes through something that is no object.
        {R"({"thread":{"turns":[]}})", std::vector<Path>{threadID}, R"({"thread":{}})"},
        {R"({"thread":"t-1","model":null})", std::vector<Path>{threadID, model}, R"({"model":null})"},
        // Of a key named twice, the last value, as Qt's reader keeps it.
        {R"({"model":"a","model":"b"})", std::vector<Path>{model}, R"({"model":"b"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const auto tree = AgentChatJsonTree::read(QByteArrayView(c.result));
        ASSERT_TRUE(tree);
        const AgentJSONRPCResultMembers members =
            c.paths ? AgentJSONRPCResultMembers::only(*c.paths) : AgentJSONRPCResultMembers();
        const QJsonObject read = members.read(tree->root());
        EXPECT_EQ(read, object(c.read));
        const QJsonObject whole = object(c.result);
        for (const Path& path : c.paths.value_or(std::vector<Path>{})) EXPECT_EQ(at(read, path), at(whole, path));
    }
}

// Either reader of a response gives the caller what it reads; only the one simdjson read
// leaves the rest out. A line Qt's reader alone takes (a raw control character) is whole.
TEST(AgentJSONRPCClient, AResponseGivesItsCallerTheMembersItReadsThroughEitherReader) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const AgentJSONRPCResultMembers members =
        AgentJSONRPCResultMembers::only({{QLatin1String("turn"), QLatin1String("id")}});
    for (const bool throughTree : {false, true}) {
        SCOPED_TRACE(throughTree ? "read by simdjson" : "read by Qt's reader");
        Agent agent(throughTree);
        ASSERT_TRUE(agent.launch({R"(answer a {"id":@@,"result":{"turn":{"id":"t-1","items":[]},"n":1}}\n)",
                                  R"(answer b {"id":@@,"result":{"turn":{"id":"t-2","note":"a\x01b"}}}\n)", "read"}));
        const Result first = QCoro::waitFor(agent.client->request("a", {}, std::nullopt, {}, members));
        EXPECT_EQ(first, Result(object(throughTree ? R"({"turn":{"id":"t-1"}})"
                                                   : R"({"turn":{"id":"t-1","items":[]},"n":1})")));
        const Result second = QCoro::waitFor(agent.client->request("b", {}, std::nullopt, {}, members));
        EXPECT_EQ(second, Result(object("{\"turn\":{\"id\":\"t-2\",\"note\":\"a\x01\x62\"}}")));
    }
}

// A caller's reader of a large result sees all of it, once, through either reader of the
// response, and the caller still gets the members it reads.
TEST(AgentJSONRPCClient, AResultsReaderSeesTheWholeResultOnceThroughEitherReader) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    for (const bool throughTree : {false, true}) {
        SCOPED_TRACE(throughTree ? "read by simdjson" : "read by Qt's reader");
        Agent agent(throughTree);
        ASSERT_TRUE(agent.launch({R"(answer a {"id":@@,"result":{"data":[1,"x"],"next":"c"}}\n)",
                                  R"(answer b {"id":@@,"result":{"data":["a\x01b"],"next":"d"}}\n)", "read"}));
        QList<QJsonValue> seen;
        const auto members = [&seen] {
            return AgentJSONRPCResultMembers::only({{QLatin1String("next")}})
                .readingWith({.tree =
                                  [&seen](const AgentChatJsonObject& result) {
                                      seen.append(result.value(QLatin1String("data")).toJsonValue());
                                  },
                              .qt = [&seen](const QJsonObject& result) { seen.append(result.value("data")); }});
        };
        const Result first = QCoro::waitFor(agent.client->request("a", {}, std::nullopt, {}, members()));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->value("next"), "c");
        const Result second = QCoro::waitFor(agent.client->request("b", {}, std::nullopt, {}, members()));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->value("next"), "d");
        EXPECT_EQ(seen, (QList<QJsonValue>{QJsonArray{1, "x"}, QJsonArray{QString("a\x01"
                                                                                  "b")}}));
    }
}

// Through either reader of the notifications: a line simdjson does not take as Qt's reader
// does (here a raw control character in a string) still reaches the adapter, through Qt's.
TEST(AgentJSONRPCClient, HandsOnTheAgentsRequestsAndNotificationsAndAnswersUnderTheIdAsReceived) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    for (const bool throughTree : {false, true}) {
        SCOPED_TRACE(throughTree ? "notifications through simdjson" : "notifications through Qt's reader");
        Agent agent(throughTree);
        agent.client->onRequest = [&](const QJsonValue& id, const QString& method, const QJsonObject& params) {
            agent.requests.append({id, method, params});
            if (method == QLatin1String("item/tool/requestUserInput")) {
                agent.client->respond(id, object(R"({"answers":{}})"));
            } else {
                agent.client->respond(id, -32601, QStringLiteral("Quillmere does not provide ") + method);
            }
        };
        ASSERT_TRUE(agent.launch({
            "hold wait",
            R"(out {"method":"note/bare"}\n{"jsonrpc":"2.0","method":"note/list","params":[1]}\n)",
            R"(out {"method":"note/full","params":{"a":1}}\n)",
            R"(out {"method":"note/raw","params":{"s":"a\x01b"}}\n)",
            "err warning\\n",
            R"(request 7 item/tool/requestUserInput {"questions":[]})",
            R"(request "s-1" foo/bar)",
            "request 9223372036854775807 big/id",
            "request null null/id",
            // The same id as the client's pending request: still the agent's own request.
            "request 1 clash",
            R"(release wait {"id":@@,"result":{"done":true}}\n)",
            "read",
        }));
        const auto waiting = later(agent.client->request("wait", {}));
        ASSERT_TRUE(agent.waitFor(waiting));
        EXPECT_EQ(**waiting, Result(object(R"({"done":true})")));

        ASSERT_EQ(agent.requests.size(), 5);
        EXPECT_EQ(agent.requests[0].id, QJsonValue(7));
        EXPECT_EQ(agent.requests[0].params, object(R"({"questions":[]})"));
        EXPECT_EQ(agent.requests[1].id, QJsonValue("s-1"));
        EXPECT_EQ(agent.requests[1].method, "foo/bar");
        EXPECT_EQ(agent.requests[1].params, QJsonObject());
        EXPECT_TRUE(agent.requests[3].id.isNull());
        EXPECT_EQ(agent.requests[4].method, "clash");
        EXPECT_EQ(
            agent.recorded("reply"),
            (QStringList{
                R"({"id":7,"jsonrpc":"2.0","result":{"answers":{}}})",
                R"({"error":{"code":-32601,"message":"Quillmere does not provide foo\/bar"},"id":"s-1","jsonrpc":"2.0"})",
                R"({"error":{"code":-32601,"message":"Quillmere does not provide big\/id"},"id":9223372036854775807,"jsonrpc":"2.0"})",
                R"({"error":{"code":-32601,"message":"Quillmere does not provide null\/id"},"id":null,"jsonrpc":"2.0"})",
                R"({"error":{"code":-32601,"message":"Quillmere does not provide clash"},"id":1,"jsonrpc":"2.0"})",
            }));
        const QList<std::pair<QString, QJsonObject>> notifications{{"note/bare", {}},
                                                                   {"note/list", {}},
                                                                   {"note/full", object(R"({"a":1})")},
                                                                   {"note/raw", object("{\"s\":\"a\x01\x62\"}")}};
        EXPECT_EQ(agent.notifications, notifications);
        EXPECT_EQ(agent.treeNotifications, throughTree ? 3 : 0);
        EXPECT_EQ(agent.errorLines, QStringList{"warning"});
    }
}

// A line's bytes reach the reader whole however the reads cut them, and bytes that are not
// valid UTF-8 read as U+FFFD, whichever reader takes the line.
TEST(AgentJSONRPCClient, ReadsEachLinesBytesWholeAndInvalidUTF8AsReplacements) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString bad(QChar(0xFFFD));
    for (const bool throughTree : {false, true}) {
        SCOPED_TRACE(throughTree ? "notifications through simdjson" : "notifications through Qt's reader");
        Agent agent(throughTree);
        ASSERT_TRUE(agent.launch({
            // A character cut between two reads.
            R"(out {"method":"note/split","params":{"s":"caf\xC3)",
            "sleep 50",
            R"(out \xA9"}}\n)",
            R"(out {"method":"note/bad","params":{"s":"a\xFF\x62","t":"\xED\xA0\x80"}}\n)",
            R"(out \xEF\xBB\xBF{"method":"note/marked","params":{"s":"x"}}\n)",
            R"(out {"method":"note/after","params":{}}\xFF\n)",
            R"(out {"method":"note/last","params":{}}\n)",
        }));
        ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
        const QList<std::pair<QString, QJsonObject>> notifications{
            {"note/split", QJsonObject{{"s", QString::fromUtf8("caf\u00e9")}}},
            {"note/bad", QJsonObject{{"s", "a" + bad + "b"}, {"t", bad.repeated(3)}}},
            {"note/marked", QJsonObject{{"s", "x"}}},
            {"note/last", {}},
        };
        EXPECT_EQ(agent.notifications, notifications);
    }
}

// Lines written at once reach the client in one read and are read together: a line that is
// no JSON object among them, even one that leaves a string open, loses none of the others.
TEST(AgentJSONRPCClient, ALineThatIsNoJsonAmongOthersOfItsReadLosesNone) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    for (const bool throughTree : {false, true}) {
        SCOPED_TRACE(throughTree ? "notifications through simdjson" : "notifications through Qt's reader");
        Agent agent(throughTree);
        ASSERT_TRUE(agent.launch({
            R"(out {"method":"note/a","params":{"n":1}}\n{"method":"note/cut","params":{"s":"x\n)"
            R"({"method":"note/b","params":{"s":"line\\nfeed"}}\n[1,2]\n\n{"method":}\n)"
            R"( {"method":"note/c","params":{"s":"caf\xC3\xA9"}}\r\n)",
        }));
        ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
        const QList<std::pair<QString, QJsonObject>> notifications{
            {"note/a", QJsonObject{{"n", 1}}},
            {"note/b", QJsonObject{{"s", "line\nfeed"}}},
            {"note/c", QJsonObject{{"s", QString::fromUtf8("caf\u00e9")}}},
        };
        EXPECT_EQ(agent.notifications, notifications);
        if (throughTree) {
            EXPECT_EQ(agent.treeNotifications, 3);
        }
    }
}

TEST(AgentJSONRPCClient, ARequestTimesOutOnTheClockAndItsLateAnswerIsIgnored) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    ASSERT_TRUE(agent.launch({"hold slow", "read", R"(release slow {"id":@@,"result":{"late":true}}\n)",
                              R"(answer ping {"id":@@,"result":{"pong":true}}\n)", "read"}));
    const auto slow = later(agent.client->request("slow", {}, 2500ms));
    ASSERT_TRUE(agent.waitForRecorded("input", 1));
    agent.clock.advance(2499ms);
    EXPECT_FALSE(slow->has_value());
    agent.clock.advance(1ms);
    ASSERT_TRUE(slow->has_value());
    EXPECT_EQ(**slow, failure("slow timed out after 2 seconds."));

    agent.client->notify("go", {});
    // Answered in time: its timer goes with the answer.
    EXPECT_EQ(QCoro::waitFor(agent.client->request("ping", {}, 20s)), Result(object(R"({"pong":true})")));
    EXPECT_EQ(agent.clock.pendingTimers(), 0u);
}

TEST(AgentJSONRPCClient, TheExitFailsEveryOutstandingRequestBeforeItIsReported) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    ASSERT_TRUE(agent.launch({"hold a", "hold b", "hold c", "exit 3"}));
    QList<std::shared_ptr<std::optional<Result>>> results;
    for (const char* method : {"a", "b", "c"}) results << later(agent.client->request(method, {}, 30s));
    qsizetype failedAtExit = -1;
    agent.client->onExit = [&](std::optional<std::int32_t> code) {
        failedAtExit = std::ranges::count_if(results, [](const auto& result) { return *result == kNotRunning; });
        ++agent.exits;
        agent.status = code;
    };
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
    EXPECT_EQ(failedAtExit, 3);
    EXPECT_EQ(agent.status, 3);
    EXPECT_EQ(agent.clock.pendingTimers(), 0u);

    EXPECT_EQ(QCoro::waitFor(agent.client->request("after", {})), kNotRunning);
}

TEST(AgentJSONRPCClient, AFailedWriteFailsItsRequestAndASubmittedOneSaysSo) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    ASSERT_TRUE(agent.launch(
        {R"(answer first {"id":@@,"result":{}}\n)", "close-input", R"(out {"method":"closed"}\n)", "sleep 60000"}));
    bool submitted = false;
    EXPECT_EQ(QCoro::waitFor(agent.client->request("first", {}, std::nullopt, [&] { submitted = true; })),
              Result(QJsonObject()));
    EXPECT_TRUE(submitted);
    ASSERT_TRUE(test::waitUntil([&] { return !agent.notifications.isEmpty(); }));

    bool refusedSubmitted = false;
    const Result refused = QCoro::waitFor(agent.client->request("second", {}, 20s, [&] { refusedSubmitted = true; }));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AgentChatAdapterError::Kind::protocolFailure);
    EXPECT_FALSE(refusedSubmitted);
    EXPECT_EQ(agent.clock.pendingTimers(), 0u);
    EXPECT_TRUE(agent.client->process().isRunning());
}

}  // namespace
}  // namespace qm::jsonrpcclienttests
