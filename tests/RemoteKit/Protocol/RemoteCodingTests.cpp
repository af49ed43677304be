#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QJsonArray>

#include "RemoteKit/Protocol/RemoteFixtures.h"
#include "RemoteKit/Protocol/RemoteProtocol.h"

using namespace qm;
using namespace qm::RemoteFixtures;
using Kind = RemoteCodingError::Kind;

namespace {

struct Refusal {
    const char* name;
    const char* json;
    Kind kind;
    QStringList path;
    // Empty: any description.
    QString description = {};
};

}  // namespace

TEST(RemoteCodingTest, ConstantsAreTheOnesBothEndsAgreeOn) {
    EXPECT_EQ(RemoteProtocol::version, 1);
    EXPECT_EQ(RemoteProtocol::webSocketPath, "/remote");
    EXPECT_EQ(RemoteProtocol::bonjourType, "_quillmere-remote._tcp");
    EXPECT_EQ(RemoteProtocol::bonjourType.size(), 22u);
    EXPECT_EQ(RemoteProtocol::defaultPort, 47821);
}

// A malformed or hostile message fails whole, with the reader's kind of error at the
// key that broke it; nothing of it reaches the side that acts.
TEST(RemoteCodingTest, MalformedMessagesFailWholeAtTheKeyThatBrokeThem) {
    const QStringList request{QStringLiteral("request")};
    const auto at = [&](const char* key) { return request + QStringList{QString::fromLatin1(key)}; };
    const auto args = [&](const char* key) { return at("args") + QStringList{QString::fromLatin1(key)}; };
    const Refusal refusals[] = {
        {"no args", R"({"t":"req","request":{"id":1,"op":"ping"}})", Kind::keyNotFound, at("args")},
        {"op in other case", R"({"t":"req","request":{"id":1,"op":"Ping","args":{}}})", Kind::dataCorrupted, at("op"),
         QStringLiteral("Unknown op Ping")},
        {"op in capitals", R"({"t":"req","request":{"id":1,"op":"PING","args":{}}})", Kind::dataCorrupted, at("op"),
         QStringLiteral("Unknown op PING")},
        {"fractional id", R"({"t":"req","request":{"id":1.5,"op":"ping","args":{}}})", Kind::dataCorrupted, at("id")},
        {"id as text", R"({"t":"req","request":{"id":"1","op":"ping","args":{}}})", Kind::typeMismatch, at("id")},
        {"id past 64 bits", R"({"t":"req","request":{"id":9223372036854775808,"op":"ping","args":{}}})",
         Kind::dataCorrupted, at("id")},
        {"id null", R"({"t":"req","request":{"id":null,"op":"ping","args":{}}})", Kind::valueNotFound, at("id")},
        {"args not an object", R"({"t":"req","request":{"id":1,"op":"ping","args":[]}})", Kind::typeMismatch,
         at("args")},
        {"unknown view", R"({"t":"req","request":{"id":1,"op":"watch","args":{"view":"web"}}})", Kind::dataCorrupted,
         args("view")},
        {"unknown presentation",
         R"({"t":"req","request":{"id":1,"op":"setPresentation","args":{"presentation":"Chat"}}})", Kind::dataCorrupted,
         args("presentation")},
        {"chunk index as text", R"({"t":"req","request":{"id":1,"op":"upload","args":{"chunkIndex":"3"}}})",
         Kind::typeMismatch, args("chunkIndex")},
        {"submit as number", R"({"t":"req","request":{"id":1,"op":"send","args":{"submit":1}}})", Kind::typeMismatch,
         args("submit")},
        {"agent as number", R"({"t":"req","request":{"id":1,"op":"create","args":{"agent":2}}})", Kind::typeMismatch,
         args("agent")},
        {"attachment id not text", R"({"t":"req","request":{"id":1,"op":"send","args":{"attachmentIds":["A",7]}}})",
         Kind::typeMismatch, args("attachmentIds") + QStringList{QStringLiteral("Index 1")}},
        {"message type in capitals",
         R"({"t":"REQ","request":{"id":1,"op":"ping","args":{}}})",
         Kind::dataCorrupted,
         {QStringLiteral("t")},
         QStringLiteral("Unknown message type REQ")},
        {"message type mixed case",
         R"({"t":"Req"})",
         Kind::dataCorrupted,
         {QStringLiteral("t")},
         QStringLiteral("Unknown message type Req")},
        {"no payload", R"({"t":"req"})", Kind::keyNotFound, request},
        {"null payload", R"({"t":"req","request":null})", Kind::valueNotFound, request},
        {"message type as number", R"({"t":1})", Kind::typeMismatch, {QStringLiteral("t")}},
        {"no message type", R"({"request":{"id":1,"op":"ping","args":{}}})", Kind::keyNotFound, {QStringLiteral("t")}},
        {"null message type", R"({"t":null})", Kind::valueNotFound, {QStringLiteral("t")}},
        {"ok as number",
         R"({"t":"res","response":{"id":5,"ok":1}})",
         Kind::typeMismatch,
         {QStringLiteral("response"), QStringLiteral("ok")}},
        {"response without ok",
         R"({"t":"res","response":{"id":5}})",
         Kind::keyNotFound,
         {QStringLiteral("response"), QStringLiteral("ok")}},
        {"response without id",
         R"({"t":"res","response":{"ok":true}})",
         Kind::keyNotFound,
         {QStringLiteral("response"), QStringLiteral("id")}},
        {"not json", R"({"t":"req",)", Kind::dataCorrupted, {}},
        {"not an object", R"([1,2])", Kind::typeMismatch, {}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const auto decoded = decodeMessage(refusal.json);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, refusal.kind);
        EXPECT_EQ(decoded.error().codingPath, refusal.path);
        if (!refusal.description.isEmpty()) {
            EXPECT_EQ(decoded.error().description, refusal.description);
        }
    }
}

TEST(RemoteCodingTest, WellFormedRequestsReadAsTheySay) {
    const auto ping = decodeMessage(R"({"t":"req","request":{"id":1,"op":"ping","args":{}}})");
    ASSERT_TRUE(ping.has_value()) << qPrintable(describe(ping.error()));
    ASSERT_NE(ping->request(), nullptr);
    EXPECT_EQ(*ping->request(), (RemoteRequest{1, RemoteOp::ping, {}}));

    // Qt reads 1.0 and 1e2 as numbers that are whole, so they pass; the largest and
    // smallest 64-bit integers survive exactly.
    const struct {
        const char* id;
        qint64 value;
    } wholeIds[] = {{"1.0", 1},
                    {"1e2", 100},
                    {"9223372036854775807", std::numeric_limits<qint64>::max()},
                    {"-9223372036854775808", std::numeric_limits<qint64>::min()},
                    {"0", 0}};
    for (const auto& whole : wholeIds) {
        SCOPED_TRACE(whole.id);
        const QByteArray json = QByteArray(R"({"id":)") + whole.id + R"(,"op":"snapshot","args":{}})";
        const auto request = RemoteCoding::decoder().decode<RemoteRequest>(json);
        ASSERT_TRUE(request.has_value()) << qPrintable(describe(request.error()));
        EXPECT_EQ(request->id, whole.value);
    }

    const auto send = decodeAs<RemoteRequest>(
        R"({"id":3,"op":"send","newer":{"x":1},"args":{"sessionId":"S","submit":null,"agent":"Claude","text":null,"attachmentIds":[],"shiny":true}})");
    ASSERT_TRUE(send.has_value()) << qPrintable(describe(send.error()));
    EXPECT_FALSE(send->args.submit.has_value());
    EXPECT_FALSE(send->args.text.has_value());
    EXPECT_EQ(send->args.agent, RemoteAgentKind::terminal);
    EXPECT_EQ(send->args.attachmentIds, QStringList());
    EXPECT_EQ(send->args.sessionId, QStringLiteral("S"));

    // A present empty list is written back; an absent one is not written at all.
    const QJsonObject written = encodedObject(*send);
    EXPECT_EQ(written.value(QStringLiteral("args")).toObject(),
              (QJsonObject{{QStringLiteral("sessionId"), QStringLiteral("S")},
                           {QStringLiteral("agent"), QStringLiteral("terminal")},
                           {QStringLiteral("attachmentIds"), QJsonArray()}}));
}

TEST(RemoteCodingTest, EnvelopeReadsOnlyThePayloadItsTypeNames) {
    const auto response =
        decodeMessage(R"({"t":"res","response":{"id":2,"ok":true},"request":{"id":9},"event":7,"extra":null})");
    ASSERT_TRUE(response.has_value()) << qPrintable(describe(response.error()));
    ASSERT_NE(response->response(), nullptr);
    EXPECT_EQ(*response->response(), RemoteResponse(2, true));

    const QByteArray snapshotRequest =
        *RemoteCoding::encoder().encode(RemoteMessage{RemoteRequest{7, RemoteOp::snapshot, {}}});
    EXPECT_EQ(QJsonDocument::fromJson(snapshotRequest).object(),
              (QJsonObject{{QStringLiteral("t"), QStringLiteral("req")},
                           {QStringLiteral("request"), QJsonObject{{QStringLiteral("id"), 7},
                                                                   {QStringLiteral("op"), QStringLiteral("snapshot")},
                                                                   {QStringLiteral("args"), QJsonObject()}}}}));
    EXPECT_EQ(*RemoteCoding::encoder().encode(RemoteArgs{}), QByteArray("{}"));
}

// JSON cannot hold NaN or infinity; Qt would write null and the phone would read a
// missing field, so the whole message fails and no text is produced.
TEST(RemoteCodingTest, NumbersJsonCannotHoldFailTheWholeMessage) {
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        RemoteSnapshot value = snapshot(3);
        value.sessions[1].contextPercent = bad;
        const RemoteMessage message{RemoteEvent{.kind = RemoteEventKind::snapshot, .snapshot = value}};
        const std::expected<QByteArray, RemoteCodingError> text = RemoteCoding::encoder().encode(message);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().kind, Kind::invalidValue);
        EXPECT_EQ(text.error().codingPath,
                  (QStringList{QStringLiteral("event"), QStringLiteral("snapshot"), QStringLiteral("sessions"),
                               QStringLiteral("Index 1"), QStringLiteral("contextPercent")}));
    }
}

// Dates are doubles of seconds since 1970, so a fraction survives exactly and the
// host's "changed" comparison is not fooled by rounding.
TEST(RemoteCodingTest, DatesAreSecondsWithTheirFractionAndNeverText) {
    const struct {
        double seconds;
        const char* written;
    } dates[] = {{1700000000.5, "1700000000.5"}, {1700000000.0, "1700000000"}, {0.001, "0.001"}};
    for (const auto& date : dates) {
        SCOPED_TRACE(date.written);
        RemoteAgent agent{RemoteAgentKind::codex, 0, 0, std::nullopt, date.seconds};
        const QByteArray text = *RemoteCoding::encoder().encode(agent);
        EXPECT_TRUE(text.contains(QByteArray("\"usageResetsAt\":") + date.written)) << text.constData();
        const auto back = RemoteCoding::decoder().decode<RemoteAgent>(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->usageResetsAt, date.seconds);
        EXPECT_EQ(*back, agent);
    }
    const auto iso = decodeAs<RemoteSession>(
        R"({"id":"S","workspaceId":"","title":"t","agent":"claude","presentation":"chat","state":"ready","isRunning":false,"rateLimitResetsAt":"2023-11-14T22:13:20Z"})");
    ASSERT_FALSE(iso.has_value());
    EXPECT_EQ(iso.error().kind, Kind::typeMismatch);
    EXPECT_EQ(iso.error().codingPath, QStringList{QStringLiteral("rateLimitResetsAt")});
}

TEST(RemoteCodingTest, WrittenTextIsCompactUtf8) {
    RemoteSnapshot value = snapshot(2);
    value.mac.name = QStringLiteral("Zoë's computer");
    const QByteArray text = *RemoteCoding::encoder().encode(
        RemoteMessage{RemoteEvent{.kind = RemoteEventKind::snapshot, .snapshot = value}});
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_FALSE(text.contains("\": "));
    EXPECT_FALSE(text.contains(", \""));
    EXPECT_TRUE(text.contains("Zo\xc3\xab's computer"));
}

TEST(RemoteCodingTest, ErrorsDescribeWhereTheyHappened) {
    const auto decoded = decodeMessage(R"({"t":"req","request":{"id":1,"op":"Ping","args":{}}})");
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(describe(decoded.error()), QStringLiteral("Unknown op Ping (at request.op)"));
}
