#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QJsonArray>

#include "RemoteKit/Protocol/RemoteFixtures.h"

using namespace qm;
using namespace qm::RemoteFixtures;
using Kind = RemoteCodingError::Kind;

namespace {

QByteArray sessionJson(const char* changes) {
    return QByteArray(
               R"({"id":"S","workspaceId":"W","title":"T","agent":"claude","presentation":"chat","state":"ready","isRunning":true)") +
           changes + "}";
}

QByteArray snapshotJson(const QByteArray& session, const char* rest = R"(,"approvals":[],"agents":[])") {
    return QByteArray(R"({"mac":{"id":"M","name":"N","appVersion":"dev"},"workspaces":[],"sessions":[)") + session +
           "]" + rest + "}";
}

}  // namespace

TEST(RemoteRecordTest, EveryMessageSurvivesARoundTrip) {
    RemoteTranscript transcript{
        .sessionId = QStringLiteral("S-0"),
        .items = {{QStringLiteral("u1"), RemoteTranscriptRole::user, QStringLiteral("Run it"), std::nullopt,
                   QStringList{QStringLiteral("notes.txt")}, std::nullopt},
                  {QStringLiteral("a1"), RemoteTranscriptRole::assistant, QString(), true, std::nullopt,
                   QStringLiteral(" more")}},
        .terminalText = QString(),
        .screen = RemoteTerminalScreen{{QStringLiteral("$ ls"), QString()}, 80, 1, 2},
        .isDelta = true,
        .removedIds = QStringList{QStringLiteral("t1")},
        .queued = QList<RemoteQueuedMessage>{{QStringLiteral("q1"), QStringLiteral("next"), QStringList(), false}},
        .canSteer = false,
        .view = RemotePresentation::terminal,
        .live = QString()};
    RemoteResponse answered(4, true, std::nullopt, snapshot(2), transcript, QStringLiteral("NEW"),
                            QStringLiteral("Switches later."), QStringLiteral("UP-1"));
    answered.outcome = QStringLiteral("deferred");
    RemoteArgs every{QStringLiteral("S"),
                     QStringLiteral("W"),
                     QStringLiteral("hello"),
                     false,
                     RemoteAgentKind::grok,
                     QStringLiteral("A"),
                     QStringLiteral("O"),
                     QStringLiteral("U"),
                     QStringLiteral("f.png"),
                     QStringLiteral("image/png"),
                     0,
                     3,
                     QStringLiteral("AAAA"),
                     QStringList{QStringLiteral("U")},
                     true,
                     QStringLiteral("Q"),
                     RemotePresentation::chat,
                     QStringList{QStringLiteral("append")},
                     RemotePresentation::terminal};
    const RemoteMessage messages[] = {
        {RemoteRequest{1, RemoteOp::send, every}},
        {RemoteRequest{std::numeric_limits<qint64>::min(), RemoteOp::key, {.text = QStringLiteral("shift-tab")}}},
        {answered},
        {RemoteResponse::failure(9, QStringLiteral("That session is no longer open on your computer."))},
        {RemoteEvent{.kind = RemoteEventKind::snapshot, .snapshot = snapshot(3)}},
        {RemoteEvent{.kind = RemoteEventKind::transcript, .snapshot = snapshot(0), .transcript = transcript}},
        {RemoteEvent{.kind = RemoteEventKind::attention,
                     .attention = RemoteAttention{QStringLiteral("needsYou"), QStringLiteral("S-1"),
                                                  QStringLiteral("Codex needs you"), std::nullopt}}},
        {RemoteEvent{.kind = RemoteEventKind::voice,
                     .voice = RemoteVoiceEvent{.state = QStringLiteral("error"), .message = QStringLiteral("Lost")}}},
        {RemoteEvent{.kind = RemoteEventKind::voice}},
    };
    for (const RemoteMessage& message : messages) {
        const auto back = roundTrip(message);
        ASSERT_TRUE(back.has_value()) << qPrintable(describe(back.error()));
        EXPECT_EQ(*back, message) << RemoteCoding::encoder().encode(message)->constData();
    }
}

TEST(RemoteRecordTest, ResponsesWriteOnlyWhatIsSet) {
    const QJsonObject failure =
        encodedObject(RemoteResponse::failure(9, QStringLiteral("That session is no longer open on your computer.")));
    EXPECT_EQ(
        failure,
        (QJsonObject{{QStringLiteral("id"), 9},
                     {QStringLiteral("ok"), false},
                     {QStringLiteral("error"), QStringLiteral("That session is no longer open on your computer.")}}));

    RemoteResponse response(5, true, std::nullopt, snapshot(0));
    EXPECT_FALSE(encodedObject(response).contains(QStringLiteral("outcome")));
    response.outcome = QStringLiteral("queued");
    EXPECT_EQ(encodedObject(response).value(QStringLiteral("outcome")), QStringLiteral("queued"));

    const auto bare = decodeAs<RemoteResponse>(R"({"id":5,"ok":true,"snapshot":null,"outcome":"teleported"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->snapshot.has_value());
    EXPECT_EQ(bare->outcome, QStringLiteral("teleported"));
    // Fields need not agree: ok false with a snapshot reads as it stands.
    const auto odd = decodeAs<RemoteResponse>(
        ("{\"id\":5,\"ok\":false,\"snapshot\":" + snapshotJson(sessionJson("")) + "}").constData());
    ASSERT_TRUE(odd.has_value()) << qPrintable(describe(odd.error()));
    EXPECT_TRUE(odd->snapshot.has_value());
    EXPECT_EQ(encodedObject(*decodeAs<RemoteResponse>(R"({"id":5,"ok":true})")),
              (QJsonObject{{QStringLiteral("id"), 5}, {QStringLiteral("ok"), true}}));
}

// Newer peers may add agent kinds and states, which read as a terminal and as ready;
// a presentation the phone cannot show fails the whole snapshot.
TEST(RemoteRecordTest, SessionRowsFallBackOrFailAsTheirFieldsSay) {
    const struct {
        const char* name;
        QByteArray session;
        bool decodes;
        RemoteAgentKind agent = RemoteAgentKind::claude;
        RemoteSessionState state = RemoteSessionState::ready;
    } rows[] = {
        {"unknown agent", sessionJson(R"(,"agent":"Claude")"), true, RemoteAgentKind::terminal},
        {"newer agent", sessionJson(R"(,"agent":"devin")"), true, RemoteAgentKind::terminal},
        {"unknown state", sessionJson(R"(,"state":"paused")"), true, RemoteAgentKind::claude,
         RemoteSessionState::ready},
        {"needs you", sessionJson(R"(,"state":"needsYou")"), true, RemoteAgentKind::claude,
         RemoteSessionState::needsYou},
        {"web presentation", sessionJson(R"(,"presentation":"web")"), false},
        {"agent as number", sessionJson(R"(,"agent":1)"), false},
        {"state as number", sessionJson(R"(,"state":1)"), false},
        {"running as number", sessionJson(R"(,"isRunning":1)"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoded = RemoteCoding::decoder().decode<RemoteSnapshot>(snapshotJson(row.session));
        ASSERT_EQ(decoded.has_value(), row.decodes);
        if (!row.decodes) {
            EXPECT_EQ(decoded.error().codingPath.mid(0, 2),
                      (QStringList{QStringLiteral("sessions"), QStringLiteral("Index 0")}));
            continue;
        }
        EXPECT_EQ(decoded->sessions.value(0).agent, row.agent);
        EXPECT_EQ(decoded->sessions.value(0).state, row.state);
    }

    const auto withoutRunning = decodeAs<RemoteSession>(
        R"({"id":"S","workspaceId":"W","title":"T","agent":"claude","presentation":"chat","state":"ready","statusText":null})");
    ASSERT_FALSE(withoutRunning.has_value());
    EXPECT_EQ(withoutRunning.error().kind, Kind::keyNotFound);
    EXPECT_EQ(withoutRunning.error().codingPath, QStringList{QStringLiteral("isRunning")});

    const auto twoUnknown = RemoteCoding::decoder().decode<RemoteSnapshot>(snapshotJson(
        sessionJson(""),
        R"(,"approvals":[],"agents":[{"id":"devin","runningSessions":0,"totalSessions":0},{"id":"jules","runningSessions":1,"totalSessions":2}])"));
    ASSERT_TRUE(twoUnknown.has_value()) << qPrintable(describe(twoUnknown.error()));
    ASSERT_EQ(twoUnknown->agents.size(), 2);
    EXPECT_EQ(twoUnknown->agents[0].id, RemoteAgentKind::terminal);
    EXPECT_EQ(twoUnknown->agents[1].id, RemoteAgentKind::terminal);
}

TEST(RemoteRecordTest, SnapshotsNeedEveryListAndCompareInOrder) {
    for (const char* missing : {"agents", "approvals", "workspaces", "sessions", "mac"}) {
        SCOPED_TRACE(missing);
        QJsonObject object = encodedObject(snapshot(1));
        object.remove(QString::fromLatin1(missing));
        const auto decoded = RemoteCoding::decoder().decodeObject<RemoteSnapshot>(object);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, Kind::keyNotFound);
        EXPECT_EQ(decoded.error().codingPath, QStringList{QString::fromLatin1(missing)});
    }

    const QJsonObject empty =
        encodedObject(RemoteSnapshot{{QStringLiteral("M"), QStringLiteral("N"), QStringLiteral("dev")}});
    for (const char* list : {"workspaces", "sessions", "approvals", "agents"})
        EXPECT_EQ(empty.value(QString::fromLatin1(list)), QJsonArray());
    EXPECT_FALSE(empty.value(QStringLiteral("mac")).toObject().contains(QStringLiteral("features")));

    RemoteSnapshot reordered = snapshot(2);
    std::swap(reordered.sessions[0], reordered.sessions[1]);
    EXPECT_NE(reordered, snapshot(2));
    EXPECT_EQ(snapshot(2), snapshot(2));

    RemoteSnapshot zero = snapshot(1);
    RemoteSnapshot absent = zero;
    zero.sessions[0].contextPercent = 0;
    absent.sessions[0].contextPercent.reset();
    EXPECT_NE(zero, absent);
    // A percentage that is not a number equals nothing, itself included. (Qt's lists
    // take one shared list as equal to itself, so the snapshots are built apart.)
    RemoteSession notANumber = snapshot(1).sessions[0];
    notANumber.rateLimitPercent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(notANumber, notANumber);
    RemoteSnapshot first = snapshot(1);
    RemoteSnapshot second = snapshot(1);
    first.sessions[0] = notANumber;
    second.sessions[0] = notANumber;
    EXPECT_NE(first, second);

    const auto activeAsNumber = decodeAs<RemoteWorkspace>(R"({"id":"W","name":"N","folderPath":"/","isActive":1})");
    ASSERT_FALSE(activeAsNumber.has_value());
    EXPECT_EQ(activeAsNumber.error().kind, Kind::typeMismatch);
}

TEST(RemoteRecordTest, ComputerFeaturesAreExactAndAbsentDiffersFromEmpty) {
    const auto absent =
        decodeAs<RemoteMacInfo>(R"({"id":"M","name":"N","appVersion":"1.0","features":null,"gpu":"x"})");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->features.has_value());
    EXPECT_FALSE(absent->supports(u"queue"));
    const RemoteMacInfo empty{QStringLiteral("M"), QStringLiteral("N"), QStringLiteral("1.0"), QStringList()};
    EXPECT_FALSE(empty.supports(u"queue"));
    EXPECT_NE(empty, *absent);
    EXPECT_EQ(encodedObject(empty).value(QStringLiteral("features")), QJsonArray());

    const RemoteMacInfo full = snapshot(0).mac;
    EXPECT_TRUE(full.supports(u"phoneView"));
    EXPECT_FALSE(full.supports(u"PhoneView"));
    EXPECT_FALSE(full.supports(u"phoneview"));
}

TEST(RemoteRecordTest, ApprovalsKeepTheirIdsAndRefuseUnknownKinds) {
    const QString opaque = QStringLiteral("allow") + QChar(0x1F) + QStringLiteral("once");
    const RemoteApproval approval{QStringLiteral("question:") + QChar(0x1F),
                                  QStringLiteral("S"),
                                  RemoteApprovalKind::question,
                                  QStringLiteral("Which one?"),
                                  std::nullopt,
                                  {{opaque, QStringLiteral("Once"), QStringLiteral("allowAlways")}}};
    const QByteArray text = *RemoteCoding::encoder().encode(approval);
    EXPECT_TRUE(text.contains(R"(allow\u001fonce)")) << text.constData();
    EXPECT_FALSE(text.contains("detail"));
    const auto back = RemoteCoding::decoder().decode<RemoteApproval>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->options.value(0).id, opaque);
    EXPECT_EQ(*back, approval);

    const auto nullDetail = decodeAs<RemoteApproval>(
        R"({"id":"question:)"
        "\\u001f"
        R"(","sessionId":"S","kind":"question","title":"Which one?","detail":null,"options":[{"id":"allow\u001fonce","label":"Once","role":"allowAlways"}]})");
    ASSERT_TRUE(nullDetail.has_value()) << qPrintable(describe(nullDetail.error()));
    EXPECT_EQ(*nullDetail, approval);

    const struct {
        const char* name;
        const char* json;
        Kind kind;
    } refusals[] = {
        {"kind in other case", R"({"id":"A","sessionId":"S","kind":"Permission","title":"T","options":[]})",
         Kind::dataCorrupted},
        {"unknown kind", R"({"id":"A","sessionId":"S","kind":"choice","title":"T","options":[]})", Kind::dataCorrupted},
        {"no options", R"({"id":"A","sessionId":"S","kind":"question","title":"T"})", Kind::keyNotFound},
        {"option without label",
         R"({"id":"A","sessionId":"S","kind":"question","title":"T","options":[{"id":"o","role":"answer"}]})",
         Kind::keyNotFound},
        {"option not an object", R"({"id":"A","sessionId":"S","kind":"question","title":"T","options":["o"]})",
         Kind::typeMismatch},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const auto decoded = decodeAs<RemoteApproval>(refusal.json);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, refusal.kind);
    }
    const auto inSnapshot = RemoteCoding::decoder().decode<RemoteSnapshot>(snapshotJson(
        "", R"(,"approvals":[{"id":"A","sessionId":"S","kind":"Permission","title":"T","options":[]}],"agents":[])"));
    ASSERT_FALSE(inSnapshot.has_value());
    EXPECT_EQ(inSnapshot.error().codingPath,
              (QStringList{QStringLiteral("approvals"), QStringLiteral("Index 0"), QStringLiteral("kind")}));

    RemoteApproval swapped = snapshot(0).approvals[0];
    std::swap(swapped.options[0], swapped.options[1]);
    EXPECT_NE(swapped, snapshot(0).approvals[0]);
}

TEST(RemoteRecordTest, VoiceAndAttentionPayloads) {
    EXPECT_EQ(*RemoteCoding::encoder().encode(RemoteVoiceEvent{}), QByteArray("{}"));
    EXPECT_EQ(*decodeAs<RemoteVoiceEvent>("{}"), RemoteVoiceEvent{});
    EXPECT_EQ(encodedObject(RemoteVoiceEvent{.audio = QStringLiteral("AAAA"), .sampleRate = 24000}),
              (QJsonObject{{QStringLiteral("audio"), QStringLiteral("AAAA")}, {QStringLiteral("sampleRate"), 24000}}));
    EXPECT_EQ(encodedObject(RemoteVoiceEvent{.userText = QString(), .assistantText = QStringLiteral("Hi")}),
              (QJsonObject{{QStringLiteral("userText"), QString()},
                           {QStringLiteral("assistantText"), QStringLiteral("Hi")}}));

    const auto textRate = decodeAs<RemoteVoiceEvent>(R"({"sampleRate":"24000"})");
    ASSERT_FALSE(textRate.has_value());
    EXPECT_EQ(textRate.error().kind, Kind::typeMismatch);
    EXPECT_FALSE(decodeAs<RemoteVoiceEvent>(R"({"sampleRate":null})")->sampleRate.has_value());
    EXPECT_FALSE(decodeAs<RemoteVoiceEvent>(R"({"state":3})").has_value());

    const auto notice = decodeAs<RemoteAttention>(R"({"kind":"cancelled","title":"Stopped"})");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice,
              (RemoteAttention{QStringLiteral("cancelled"), std::nullopt, QStringLiteral("Stopped"), std::nullopt}));
    const auto untitled = decodeAs<RemoteAttention>(R"({"kind":"finished"})");
    ASSERT_FALSE(untitled.has_value());
    EXPECT_EQ(untitled.error().kind, Kind::keyNotFound);
    EXPECT_EQ(encodedObject(*notice), (QJsonObject{{QStringLiteral("kind"), QStringLiteral("cancelled")},
                                                   {QStringLiteral("title"), QStringLiteral("Stopped")}}));
}

// An unknown kind reads as a snapshot and every payload is optional even when the
// kind names it, so a receiver must check before it reads.
TEST(RemoteRecordTest, EventsReadAnyKindAndAnyPayload) {
    const struct {
        const char* json;
        RemoteEventKind kind;
        bool snapshot;
        bool transcript;
    } events[] = {
        {R"({"kind":"snapshot"})", RemoteEventKind::snapshot, false, false},
        {R"({"kind":"hologram","hologram":{}})", RemoteEventKind::snapshot, false, false},
        {R"({"kind":"SNAPSHOT"})", RemoteEventKind::snapshot, false, false},
        {R"({"kind":"voice","snapshot":null})", RemoteEventKind::voice, false, false},
        {R"({"kind":"transcript","transcript":{"sessionId":"S","items":[]},"snapshot":{"mac":{"id":"M","name":"N","appVersion":"dev"},"workspaces":[],"sessions":[],"approvals":[],"agents":[]}})",
         RemoteEventKind::transcript, true, true},
    };
    for (const auto& expected : events) {
        SCOPED_TRACE(expected.json);
        const auto event = decodeAs<RemoteEvent>(expected.json);
        ASSERT_TRUE(event.has_value()) << qPrintable(describe(event.error()));
        EXPECT_EQ(event->kind, expected.kind);
        EXPECT_EQ(event->snapshot.has_value(), expected.snapshot);
        EXPECT_EQ(event->transcript.has_value(), expected.transcript);
    }
    for (const char* refused :
         {R"({"kind":1})", R"({"snapshot":null})", R"({"kind":null})",
          R"({"kind":"transcript","transcript":{"sessionId":"S","items":[{"id":"i","role":"narrator","text":""}]}})"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(decodeAs<RemoteEvent>(refused).has_value());
    }
    EXPECT_EQ(*RemoteCoding::encoder().encode(RemoteEvent{.kind = RemoteEventKind::attention}),
              QByteArray(R"({"kind":"attention"})"));
}

TEST(RemoteRecordTest, AgentKindsAndKeysAreFixedTables) {
    const auto kinds = allCases<RemoteAgentKind>();
    QStringList raw;
    for (const RemoteAgentKind kind : kinds) {
        raw.append(QString(rawValue(kind)));
        EXPECT_EQ(monogram(kind).size(), 2);
    }
    EXPECT_EQ(raw, (QStringList{QStringLiteral("terminal"), QStringLiteral("claude"), QStringLiteral("codex"),
                                QStringLiteral("gemini"), QStringLiteral("opencode"), QStringLiteral("cursor"),
                                QStringLiteral("grok")}));
    EXPECT_EQ(displayName(RemoteAgentKind::cursor), QStringLiteral("Cursor"));
    EXPECT_EQ(vendor(RemoteAgentKind::opencode), QStringLiteral("Open source"));
    EXPECT_EQ(label(RemoteSessionState::needsYou), QStringLiteral("Needs you"));
    // Direct construction has no fallback; only decoding does.
    EXPECT_EQ(fromRawValue<RemoteAgentKind>(u"Claude"), std::nullopt);
    EXPECT_EQ(fromRawValue<RemoteOp>(u"setPresentation"), RemoteOp::setPresentation);
    EXPECT_EQ(allCases<RemoteOp>().size(), 21u);

    const struct {
        const char* name;
        std::optional<QByteArray> bytes;
    } keys[] = {{"enter", QByteArray("\r")},
                {"esc", QByteArray("\x1b")},
                {"tab", QByteArray("\t")},
                {"shift-tab", QByteArray("\x1b[Z")},
                {"left", QByteArray("\x1b[D")},
                {"ctrl-c", QByteArray("\x03")},
                {"backspace", QByteArray("\x7f")},
                {"9", QByteArray("9")},
                {"Enter", std::nullopt},
                {"0", std::nullopt},
                {"", std::nullopt},
                {"ctrl-d", std::nullopt}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(remoteKeyBytes(QString::fromLatin1(key.name)), key.bytes);
    }
}
