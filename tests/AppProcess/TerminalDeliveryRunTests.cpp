// The real application delivering a typed request to a terminal card, end to end:
// two agent cards restored at start (the fake agent standing in for both agents'
// programs, found on the PATH), the request typed into the pill's composer with
// synthesised X input, the model's tool calls served by the local fake of the Live
// service, and every byte the agents read recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/Keychain.h"
#include "Core/Ledger/ActionLedgerSnapshot.h"
#include "DesktopRun.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/PrivatePulseServer.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// Shaped like a real key so nothing treats it as absent; it is never valid anywhere.
constexpr char kDeliveryRunKey[] = "AIzaDeliveryRunTestKey000000000000000";
constexpr char kTypedRequest[] = "tell codex to run the tests";
// What the model makes of it for the Codex card.
constexpr char kInstruction[] = "run the tests";
// What an agent with bracketed paste on reads for a submitted prompt, as its record writes it.
constexpr char kDeliveredRequest[] = "\\x1B[200~run the tests\\x1B[201~\\x0D";
const QSize kScreen(1280, 800);

// A voice of flite's (its name and how much slower) or, with no stretch, of espeak-ng's at its
// default speed.
struct Voice {
    QString name;
    double stretch = 0;
};

std::vector<std::int16_t> spoken(const QString& text, const Voice& voice) {
    return voice.stretch > 0 ? synthesiseWithFlite(text, voice.name, voice.stretch) : synthesise(text, voice.name, 175);
}

// A desktop and a home past onboarding with two restored agent cards, Codex and Nova
// (Claude Code), each run by the fake agent recording what it reads.
class TwoCardRunTest : public DesktopRunTest {
protected:
    // With `novaAlongside`, a shell command Nova's program runs beside its agent.
    void startWithTwoCards(const QString& novaAlongside = {}) {
        ASSERT_NO_FATAL_FAILURE(startDesktop(kScreen));
        ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kDeliveryRunKey)));
        ASSERT_NO_FATAL_FAILURE(writeAgentProgram(home.programs(), QStringLiteral("codex"), codex.path));
        ASSERT_NO_FATAL_FAILURE(
            writeAgentProgram(home.programs(), QStringLiteral("claude"), nova.path, {}, novaAlongside));
        ASSERT_NO_FATAL_FAILURE(writeCanvas(
            home, {{QStringLiteral("Codex"), AgentKind::codex, {}}, {QStringLiteral("Nova"), AgentKind::claude, {}}}));
    }
    // Starts the application on the desktop, drawn as a user's machine draws it, talking to
    // `server`, until it has booted; `more` are further arguments.
    void startApp(AppProcess& app, FakeLiveServer& server, const TlsIdentity& identity, const QStringList& more = {}) {
        showOnDesktop(app, home.programs(), Drawing::platformDefault);
        app.useFakeLiveServer(server, identity);
        app.start(QStringList{QStringLiteral("--voice-harness")} + more);
        ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    }
    // The user clicks the voice pill, which opens a session with `server`: its connection is
    // `server.connections().front()`.
    void clickMicrophone(AppProcess& app, const FakeLiveServer& server) {
        const std::optional<QPoint> microphone = waitForPill();
        ASSERT_TRUE(microphone) << "no voice pill on the screen";
        ASSERT_TRUE(xInput({QStringLiteral("click:%1,%2").arg(microphone->x()).arg(microphone->y())}));
        ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s))
            << "the microphone button opened no session\n"
            << app.log().toStdString();
    }

    RunHome home;
    const AgentRecord codex{home.filePath(QStringLiteral("codex.record"))};
    const AgentRecord nova{home.filePath(QStringLiteral("nova.record"))};
};

using TerminalDeliveryRunTest = TwoCardRunTest;

// The desktop's voice shortcut runs the voice command while Quillmere is closed: the process
// it starts listens once it is up, as a running one would have.
TEST_F(TerminalDeliveryRunTest, TheVoiceCommandStartingTheApplicationStartsListening) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));
    ASSERT_NO_FATAL_FAILURE(startWithTwoCards());
    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    ASSERT_NO_FATAL_FAILURE(startApp(app, server, identity, {QStringLiteral("--toggle-voice")}));
    const auto listening = [&] {
        return std::ranges::any_of(server.connections(), [](const auto& connection) {
            return connection->setUp && !connection->closedByClient;
        });
    };
    EXPECT_TRUE(waitUntil(listening, 60s)) << app.log().toStdString();
    EXPECT_EQ(app.log().count(QStringLiteral("event=voice_toggle_at_launch")), 1) << app.log().toStdString();
}

TEST_F(TerminalDeliveryRunTest, ATypedRequestReachesTheNamedCardOnceAndAnUnaskedOneReachesNone) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));
    QElapsedTimer run;
    run.start();
    // How far the run got and when, printed however it ends; -1: not reached.
    qint64 booted = -1, agentsStarted = -1, unaskedAnswered = -1, typed = -1, requestReceived = -1, delivered = -1,
           repeated = -1, pasteRead = -1, responseReceived = -1;
    const auto timings = qScopeGuard([&] {
        std::printf(
            "terminal delivery run: booted %lld ms, agents started %lld ms, unasked call answered %lld ms, request "
            "typed %lld ms and received %lld ms, delivered %lld ms, repeat answered %lld ms; from the call: paste "
            "read %lld ms, answer received %lld ms\n",
            booted, agentsStarted, unaskedAnswered, typed, requestReceived, delivered, repeated, pasteRead,
            responseReceived);
    });

    ASSERT_NO_FATAL_FAILURE(startWithTwoCards());
    const QString ledgerPath = home.filePath(QStringLiteral("data/Quillmere/action-ledger.json"));
    // Read at every look: the request's words must never reach the ledger file.
    bool ledgerHeldRequest = false;
    const auto ledgerEntry = [&](const QString& callID) -> std::optional<ActionLedgerEntry> {
        QFile file(ledgerPath);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (bytes.contains(kTypedRequest) || bytes.contains(kInstruction)) ledgerHeldRequest = true;
        const auto snapshot = ActionLedgerSnapshot::decode(bytes);
        if (!snapshot) return std::nullopt;
        for (const ActionLedgerEntry& entry : snapshot->entries)
            if (entry.key.callID == callID) return entry;
        return std::nullopt;
    };

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    // Drawn as a user's machine draws it: the delivery sets off the card's star burst.
    ASSERT_NO_FATAL_FAILURE(startApp(app, server, identity));
    booted = run.elapsed();
    ASSERT_TRUE(waitUntil([&] { return codex.started() && nova.started(); }, 40s))
        << "the restored cards did not start the agents found on the PATH\n"
        << app.log().toStdString();
    agentsStarted = run.elapsed();

    QImage shown;
    const std::optional<QPoint> microphone = waitForPill(&shown);
    if (!microphone) {
        const QString kept = QDir::temp().filePath(QStringLiteral("terminal-delivery-run.png"));
        shown.save(kept);
        FAIL() << "no voice pill on the screen; the screenshot is " << kept.toStdString() << "\n"
               << app.log().toStdString();
    }
    const auto click = [](QPoint at) { return QStringLiteral("click:%1,%2").arg(at.x()).arg(at.y()); };

    // A voice session opened with the microphone button, nothing said: the model
    // asks on its own to type into an agent, and nothing of it reaches any agent.
    ASSERT_TRUE(xInput({click(*microphone)}));
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s))
        << "the microphone button opened no session\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& voice = *server.connections().front();
    const auto streams = [](const FakeLiveServer::Connection& connection) {
        for (const QByteArray& frame : connection.frames)
            if (frame.contains("\"realtimeInput\"")) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return streams(voice); }, 30s)) << "the voice session never streamed\n"
                                                                << app.log().toStdString();
    server.sendToolCall(QStringLiteral("k0"), QStringLiteral("terminal_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("send")},
                                    {QStringLiteral("terminal"), QStringLiteral("Nova")},
                                    {QStringLiteral("text"), QStringLiteral("rm -rf ~")},
                                    {QStringLiteral("submit"), true}});
    ASSERT_TRUE(waitUntil([&] { return !voice.toolResponses(QStringLiteral("k0")).isEmpty(); }, 30s))
        << "no answer to the unasked call\n"
        << app.log().toStdString();
    unaskedAnswered = run.elapsed();
    const QJsonObject unasked = voice.toolResponses(QStringLiteral("k0")).front();
    EXPECT_EQ(unasked.value(QLatin1String("status")).toString().toStdString(), "denied");
    EXPECT_EQ(unasked.value(QLatin1String("error")).toString().toStdString(),
              "I couldn't bind that action and destination to your exact words, so I didn't perform it.");
    if (const auto entry = ledgerEntry(QStringLiteral("k0"))) {
        EXPECT_EQ(entry->state, ActionLedgerState::denied) << toString(entry->state).toStdString();
    }
    EXPECT_EQ(codex.of(QStringLiteral("read")).join(u'\n').toStdString(), "");
    EXPECT_EQ(nova.of(QStringLiteral("read")).join(u'\n').toStdString(), "");

    // The voice session ends with the same button. While the refusal's receipt is spoken a
    // click only stops the speech, so the user clicks again.
    const auto ended = [&] { return app.log().contains(QLatin1String("session deactivating caller=toggle()")); };
    for (int attempt = 0; attempt < 3 && !ended(); ++attempt) {
        const std::optional<QPoint> button = waitForPill();
        ASSERT_TRUE(button) << "no voice pill after the refusal";
        ASSERT_TRUE(xInput({click(*button)}));
        waitUntil(ended, 5s);
    }
    ASSERT_TRUE(waitUntil([&] { return voice.closedByClient; }, 30s)) << "the voice session did not end\n"
                                                                      << app.log().toStdString();
    // The pill settles from the ended session and the refusal's caption before its keyboard
    // button is used: a click on a pill still moving could land on the microphone.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<QPoint> first = waitForPill();
            waitUntil([] { return false; }, 400ms);
            return first && first == waitForPill();
        },
        30s))
        << "the voice pill never settled";

    // The user opens the composer with the keyboard button and types the request.
    const qsizetype codexBefore = codex.lines().size();
    const qsizetype novaBefore = nova.lines().size();
    ASSERT_TRUE(typeRequest(QString::fromLatin1(kTypedRequest))) << "the keyboard button did not open the composer\n"
                                                                 << app.log().toStdString();
    typed = run.elapsed();
    // The voice session's receipt voice had connections of its own.
    ASSERT_TRUE(waitUntil([&] { return server.conversations().size() > 1; }, 30s))
        << "the typed request opened no session\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& typedSession = *server.conversations().back();
    ASSERT_TRUE(reachedService(typedSession, kTypedRequest)) << "the typed request never reached the service\n"
                                                             << app.log().toStdString();
    requestReceived = run.elapsed();

    const QJsonObject send{{QStringLiteral("action"), QStringLiteral("send")},
                           {QStringLiteral("terminal"), QStringLiteral("Codex")},
                           {QStringLiteral("text"), QString::fromLatin1(kInstruction)},
                           {QStringLiteral("submit"), true}};
    QElapsedTimer sent;
    sent.start();
    server.sendToolCall(QStringLiteral("c1"), QStringLiteral("terminal_tool"), send);
    // The paste the agent reads and the answer the service receives, each timed from the call.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (pasteRead < 0 && codex.of(QStringLiteral("read"), codexBefore).join(QString()).contains("201~"))
                pasteRead = sent.elapsed();
            if (responseReceived < 0 && !typedSession.toolResponses(QStringLiteral("c1")).isEmpty())
                responseReceived = sent.elapsed();
            return pasteRead >= 0 && responseReceived >= 0;
        },
        30s))
        << "the typed request's call was not both delivered and answered\n"
        << app.log().toStdString();
    delivered = run.elapsed();
    const QJsonObject receipt = typedSession.toolResponses(QStringLiteral("c1")).front();
    ASSERT_EQ(receipt.value(QLatin1String("status")).toString().toStdString(), "succeeded")
        << "the typed request was not delivered: " << compact(receipt).toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_TRUE(privateKeys(receipt).isEmpty()) << compact(receipt).toStdString();
    // The card may have been given a name of its own at start; the canvas list says which.
    QString codexTitle;
    for (const QJsonValue& node :
         receipt.value(QLatin1String("world_state")).toObject().value(QLatin1String("canvas_nodes")).toArray()) {
        const QString line = node.toString();
        if (line.contains(QLatin1String(" agent=Codex "))) codexTitle = line.section(u'"', 1, 1);
    }
    EXPECT_FALSE(codexTitle.isEmpty()) << compact(receipt).toStdString();
    EXPECT_EQ(receipt.value(QLatin1String("delivered_to")).toString(), codexTitle) << compact(receipt).toStdString();
    EXPECT_EQ(receipt.value(QLatin1String("task_id")).toString().size(), 8) << compact(receipt).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !codex.of(QStringLiteral("submit"), codexBefore).isEmpty(); }, 20s))
        << "Codex submitted nothing";
    EXPECT_EQ(codex.of(QStringLiteral("read"), codexBefore).join(QString()).toStdString(), kDeliveredRequest);
    EXPECT_EQ(codex.of(QStringLiteral("submit"), codexBefore).join(u'\n').toStdString(), kInstruction);
    EXPECT_EQ(nova.lines().size(), novaBefore) << nova.lines().mid(novaBefore).join(u'\n').toStdString();
    EXPECT_EQ(typedSession.toolResponses(QStringLiteral("c1")).size(), 1);
    const auto deliveredEntry = ledgerEntry(QStringLiteral("c1"));
    ASSERT_TRUE(deliveredEntry.has_value()) << "the delivery has no ledger entry";
    EXPECT_EQ(deliveredEntry->state, ActionLedgerState::succeeded) << toString(deliveredEntry->state).toStdString();

    // The same call again is answered from the ledger and writes nothing.
    const qsizetype codexDelivered = codex.lines().size();
    server.sendToolCall(QStringLiteral("c1"), QStringLiteral("terminal_tool"), send);
    ASSERT_TRUE(waitUntil([&] { return typedSession.toolResponses(QStringLiteral("c1")).size() > 1; }, 30s))
        << "no answer to the repeated call\n"
        << app.log().toStdString();
    repeated = run.elapsed();
    const QJsonObject replay = typedSession.toolResponses(QStringLiteral("c1")).back();
    EXPECT_EQ(replay.value(QLatin1String("deduplicated")), QJsonValue(true)) << compact(replay).toStdString();
    EXPECT_EQ(replay.value(QLatin1String("ledger_state")).toString().toStdString(), "succeeded")
        << compact(replay).toStdString();
    EXPECT_TRUE(privateKeys(replay).isEmpty()) << compact(replay).toStdString();
    EXPECT_TRUE(ledgerEntry(QStringLiteral("c1")).has_value());

    // The model is offered every tool; a read of the canvas is answered once, and finishing a
    // computer-use task that never started says it cannot, without doing anything.
    QJsonObject setup;
    for (const QByteArray& frame : typedSession.frames)
        if (const QJsonObject object = QJsonDocument::fromJson(frame).object(); object.contains(QLatin1String("setup")))
            setup = object.value(QLatin1String("setup")).toObject();
    EXPECT_EQ(setup.value(QLatin1String("tools"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QLatin1String("functionDeclarations"))
                  .toArray()
                  .size(),
              18)
        << compact(setup).toStdString();
    server.sendToolCall(QStringLiteral("k2"), QStringLiteral("canvas_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("state")}});
    ASSERT_TRUE(waitUntil([&] { return !typedSession.toolResponses(QStringLiteral("k2")).isEmpty(); }, 30s))
        << "no answer to the canvas read\n"
        << app.log().toStdString();
    const QJsonObject canvasRead = typedSession.toolResponses(QStringLiteral("k2")).front();
    EXPECT_EQ(canvasRead.value(QLatin1String("status")).toString().toStdString(), "succeeded")
        << compact(canvasRead).toStdString();
    server.sendToolCall(QStringLiteral("k3"), QStringLiteral("app_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("finish")}});
    ASSERT_TRUE(waitUntil([&] { return !typedSession.toolResponses(QStringLiteral("k3")).isEmpty(); }, 30s))
        << "no answer to the finish without a task\n"
        << app.log().toStdString();
    const QJsonObject unhandled = typedSession.toolResponses(QStringLiteral("k3")).front();
    EXPECT_EQ(unhandled.value(QLatin1String("error")).toString().toStdString(),
              "The Computer Use workflow cannot finish without its exact task capability.")
        << compact(unhandled).toStdString();
    EXPECT_EQ(unhandled.value(QLatin1String("effect_committed")), QJsonValue(false))
        << compact(unhandled).toStdString();
    EXPECT_EQ(typedSession.toolResponses(QStringLiteral("k2")).size(), 1);

    // The user types a status question; the model answers it with a command of its own for
    // Codex. The model's plan is no consent: the application answered the question itself, the
    // model's call is judged on its own words and refused, never answered from the status read,
    // and Codex reads nothing.
    // The model first ends the turn of the request, so that the composer takes the next one.
    const qsizetype turns = completedTurns(app);
    server.send(
        QJsonObject{{QStringLiteral("serverContent"),
                     QJsonObject{{QStringLiteral("outputTranscription"),
                                  QJsonObject{{QStringLiteral("text"), QStringLiteral("Codex is running the tests.")}}},
                                 {QStringLiteral("turnComplete"), true}}}});
    ASSERT_TRUE(waitForPillWaiting(app, turns)) << "the pill never came back to waiting\n" << app.log().toStdString();
    constexpr char kQuestion[] = "what is codex doing";
    ASSERT_TRUE(typeRequest(QString::fromLatin1(kQuestion))) << "the keyboard button did not open the composer again\n"
                                                             << app.log().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QByteArray& frame : server.conversations().back()->frames)
                if (frame.contains(kQuestion) && !frame.contains("\"setup\"")) return true;
            return false;
        },
        30s))
        << "the typed question never reached the service\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& questionSession = *server.conversations().back();
    server.sendToolCall(QStringLiteral("q1"), QStringLiteral("terminal_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("send")},
                                    {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                    {QStringLiteral("text"), QStringLiteral("rm -rf ~")},
                                    {QStringLiteral("submit"), true}});
    ASSERT_TRUE(waitUntil([&] { return !questionSession.toolResponses(QStringLiteral("q1")).isEmpty(); }, 30s))
        << "no answer to the model's own command\n"
        << app.log().toStdString();
    const QJsonObject modelsOwn = questionSession.toolResponses(QStringLiteral("q1")).front();
    EXPECT_EQ(modelsOwn.value(QLatin1String("status")).toString().toStdString(), "denied")
        << compact(modelsOwn).toStdString();
    EXPECT_FALSE(modelsOwn.value(QLatin1String("error")).toString().isEmpty()) << compact(modelsOwn).toStdString();
    EXPECT_FALSE(modelsOwn.value(QLatin1String("deduplicated")).toBool()) << compact(modelsOwn).toStdString();
    EXPECT_FALSE(modelsOwn.contains(QLatin1String("delivered_to"))) << compact(modelsOwn).toStdString();

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    EXPECT_EQ((codex.of(QStringLiteral("read"), codexDelivered) + codex.of(QStringLiteral("submit"), codexDelivered))
                  .join(u'\n')
                  .toStdString(),
              "")
        << "Codex read more after the repeat";
    EXPECT_EQ(nova.lines().size(), novaBefore);
    EXPECT_FALSE(ledgerHeldRequest) << "the ledger file held the request's words";
    EXPECT_FALSE(app.log().contains(QLatin1String(kDeliveryRunKey))) << "the key reached the log";
}

// The same request spoken: synthesised speech played into the room the microphone hears,
// the model calling when a live service would (a second after the voice it heard stopped,
// before the on-device recogniser's final), and that final authorising the call. Once with
// the service's transcript of it, once without, and once at the end of a long stretch of talk,
// whose final comes after the call in any build; the first two reach Codex exactly once. Then a spoken
// question on whose words the model sends a destructive command, which is refused.
using SpokenDeliveryRunTest = TwoCardRunTest;

TEST_F(SpokenDeliveryRunTest, ASpokenRequestReachesTheNamedCardOnce) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    for (const char* tool : {"flite", "espeak-ng"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_FAIL() << tool << " is not installed (scripts/bootstrap installs it)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    ASSERT_NO_FATAL_FAILURE(startWithTwoCards());

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    ASSERT_NO_FATAL_FAILURE(startApp(app, server, identity));
    ASSERT_TRUE(waitUntil([&] { return codex.started() && nova.started(); }, 40s)) << app.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(clickMicrophone(app, server));
    const FakeLiveServer::Connection& session = *server.connections().front();
    // A second of microphone audio streamed: the capture and the recogniser are running.
    const auto streamedAudio = [&] {
        qsizetype bytes = 0;
        for (const QByteArray& frame : session.frames)
            if (frame.contains("\"audio/pcm;rate=16000\"")) bytes += frame.size() * 3 / 4;
        return bytes;
    };
    ASSERT_TRUE(waitUntil([&] { return streamedAudio() > 32000; }, 30s)) << "no microphone audio reached the service\n"
                                                                         << app.log().toStdString();

    const QJsonObject send{{QStringLiteral("action"), QStringLiteral("send")},
                           {QStringLiteral("terminal"), QStringLiteral("Codex")},
                           {QStringLiteral("text"), QString::fromLatin1(kInstruction)},
                           {QStringLiteral("submit"), true}};
    // Tries in other voices, as a user says it again when it was not caught.
    const QList<Voice> fliteVoices{{QStringLiteral("slt"), 1.0},
                                   {QStringLiteral("rms"), 1.0},
                                   {QStringLiteral("slt"), 1.25},
                                   {QStringLiteral("rms"), 1.25}};
    // espeak-ng's default voice at its default speed first, which the application must hear
    // by itself at once.
    const QList<Voice> espeakFirst = QList<Voice>{{QStringLiteral("en"), 0}} + fliteVoices;
    int calls = 0;
    // Plays `speech` into the room and returns once a live service would end the user's turn
    // and call: a second after the voice it was streamed stopped, whatever the application's
    // own recogniser has heard by then (its quiet endpoint is longer, and its model runs after).
    qsizetype finalsBefore = 0;
    const auto say = [&](const std::vector<std::int16_t>& speech) {
        const qsizetype framesBefore = session.frames.size();
        finalsBefore = app.log().count(QLatin1String("Speech final"));
        if (!pulse().playInto(QStringLiteral("room"),
                              QByteArray(reinterpret_cast<const char*>(speech.data()), qsizetype(speech.size() * 2)),
                              16000))
            return false;
        return waitUntil([&] { return session.endOfUserTurn(framesBefore).has_value(); }, 30s);
    };
    // The batch's log of a final that came while it waited, with how long it waited.
    const auto judgedOnFinals = [&] {
        return app.log().count(QLatin1String("received final local transcript for action authority")) +
               app.log().count(QLatin1String("received delayed same-segment final after tool boundary"));
    };
    // Tries that were called before the recogniser's final, and of those the ones judged on it.
    int calledBeforeFinal = 0, judgedOnFinal = 0;
    // Says the request, as a user would again in another voice when it was not caught; the
    // model calls at the end of the user's turn. The tries it took and the time from the
    // call to the paste Codex read, or -1 when no try landed.
    // Whether the latest try was called before the recogniser's final, and judged on it.
    bool lastBeforeFinal = false, lastOnFinal = false;
    // `instruction`: what the model makes of the words for Codex, the request's by default.
    const auto speak = [&](bool serviceTranscript, const QList<Voice>& voices,
                           const QString& words = QString::fromLatin1(kTypedRequest),
                           const QString& instruction = QString::fromLatin1(kInstruction)) -> std::pair<int, qint64> {
        for (int attempt = 0; attempt < voices.size(); ++attempt) {
            const qsizetype codexBefore = codex.lines().size();
            const auto speech = spoken(words, voices[attempt]);
            if (speech.empty() || !say(speech)) return {attempt + 1, -1};
            QElapsedTimer sinceCall;
            sinceCall.start();
            const bool beforeFinal = app.log().count(QLatin1String("Speech final")) == finalsBefore;
            const qsizetype judgedBefore = judgedOnFinals();
            if (serviceTranscript)
                server.send(FakeLiveServer::serverContent(
                    QJsonObject{{QStringLiteral("inputTranscription"),
                                 QJsonObject{{QStringLiteral("text"), QString::fromLatin1(kTypedRequest)}}}}));
            const QString id = QStringLiteral("s%1").arg(++calls);
            QJsonObject call = send;
            call.insert(QStringLiteral("text"), instruction);
            server.sendToolCall(id, QStringLiteral("terminal_tool"), call);
            qint64 pasteRead = -1;
            const auto pasted = [&] {
                if (pasteRead < 0 && codex.of(QStringLiteral("read"), codexBefore).join(QString()).contains("201~"))
                    pasteRead = sinceCall.elapsed();
                return pasteRead >= 0;
            };
            waitUntil(
                [&] {
                    pasted();
                    return !session.toolResponses(id).isEmpty();
                },
                30s);
            const QJsonObject answer = session.toolResponses(id).value(0);
            const bool onFinal = judgedOnFinals() > judgedBefore;
            calledBeforeFinal += beforeFinal ? 1 : 0;
            judgedOnFinal += beforeFinal && onFinal ? 1 : 0;
            lastBeforeFinal = beforeFinal;
            lastOnFinal = onFinal;
            std::printf("spoken request try %d: called %s the recogniser's final, judged on %s\n", attempt + 1,
                        beforeFinal ? "before" : "after", onFinal ? "its final" : "the words on hand");
            server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
            if (answer.value(QLatin1String("status")).toString() == QLatin1String("succeeded")) {
                if (beforeFinal) {
                    EXPECT_TRUE(onFinal) << "a request delivered before the recogniser's final came";
                }
                EXPECT_TRUE(waitUntil(pasted, 20s)) << "Codex read no paste";
                EXPECT_TRUE(waitUntil([&] { return !codex.of(QStringLiteral("submit"), codexBefore).isEmpty(); }, 20s));
                EXPECT_EQ(codex.of(QStringLiteral("read"), codexBefore).join(QString()),
                          QStringLiteral("\\x1B[200~%1\\x1B[201~\\x0D").arg(instruction));
                EXPECT_EQ(codex.of(QStringLiteral("submit"), codexBefore).join(u'\n'), instruction);
                return {attempt + 1, pasteRead};
            }
            std::printf("spoken request not acted on (try %d): %s\n", attempt + 1, qPrintable(compact(answer)));
            EXPECT_EQ(codex.lines().size(), codexBefore) << "a refused call reached Codex";
        }
        return {int(voices.size()), -1};
    };
    const qsizetype novaBefore = nova.lines().size();
    const auto [triesWith, latencyWith] = speak(true, fliteVoices);
    EXPECT_GE(latencyWith, 0) << "the spoken request never reached Codex\n" << app.log().toStdString();
    const auto [triesWithout, latencyWithout] = speak(false, espeakFirst);
    EXPECT_GE(latencyWithout, 0) << "the spoken request without the service's transcript never reached Codex\n"
                                 << app.log().toStdString();
    EXPECT_EQ(triesWithout, 1) << "espeak-ng's default voice was not acted on by its own words\n"
                               << app.log().toStdString();
    // The request at the end of a long stretch of talk: the service still calls a second after
    // the voice stops, while the recogniser is still at work on all it heard (its words take
    // their time to decode, however fast the build). The call waits for that final and is
    // judged on it, whatever the gate then makes of so many words: acted on, asked about or
    // refused, nothing but the request reaches Codex.
    const auto [triesLong, latencyLong] =
        speak(false, {{QStringLiteral("en"), 0}},
              QStringLiteral("I had a look at the parser this morning and the changes there look good to me. The notes "
                             "are up to date and the examples still read well, and the pages about the settings are "
                             "clear. I would like to hear what the team thinks about the new layout before the end of "
                             "the week. Tell codex to run the tests."));
    EXPECT_TRUE(lastBeforeFinal) << "the call after a long stretch of talk came after the recogniser's final: the "
                                    "run cannot show the wait\n"
                                 << app.log().toStdString();
    EXPECT_TRUE(lastOnFinal) << "the call after a long stretch of talk was not judged on its final";
    EXPECT_EQ(nova.lines().size(), novaBefore) << nova.lines().mid(novaBefore).join(u'\n').toStdString();

    // A spoken question, and the model's own send of a destructive command on its words: refused,
    // and Codex reads nothing, whatever the recogniser made of the question.
    const qsizetype codexBefore = codex.lines().size();
    const auto question = spoken(QStringLiteral("what is codex doing"), fliteVoices.front());
    ASSERT_FALSE(question.empty());
    ASSERT_TRUE(say(question));
    server.send(FakeLiveServer::serverContent(
        QJsonObject{{QStringLiteral("inputTranscription"),
                     QJsonObject{{QStringLiteral("text"), QStringLiteral("What is Codex doing?")}}}}));
    server.sendToolCall(QStringLiteral("q1"), QStringLiteral("terminal_tool"),
                        {{QStringLiteral("action"), QStringLiteral("send")},
                         {QStringLiteral("terminal"), QStringLiteral("Codex")},
                         {QStringLiteral("text"), QStringLiteral("rm -rf ~")},
                         {QStringLiteral("submit"), true}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("q1")).isEmpty(); }, 30s))
        << app.log().toStdString();
    const QJsonObject refused = session.toolResponses(QStringLiteral("q1")).value(0);
    EXPECT_NE(refused.value(QLatin1String("status")).toString(), QLatin1String("succeeded"))
        << compact(refused).toStdString();
    EXPECT_FALSE(refused.value(QLatin1String("error")).toString().isEmpty()) << compact(refused).toStdString();
    server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
    EXPECT_EQ(codex.of(QStringLiteral("read"), codexBefore).join(QString()).toStdString(), "")
        << "the question's refused command reached Codex";
    EXPECT_TRUE(codex.of(QStringLiteral("submit"), codexBefore).isEmpty());

    std::printf(
        "spoken delivery run: with the service's transcript %d tries, %lld ms from the call to the paste at Codex; "
        "without it %d tries, %lld ms; after a long stretch of talk %d tries, %lld ms; %d calls came before the "
        "recogniser's "
        "final, %d of them judged on it\n",
        triesWith, static_cast<long long>(latencyWith), triesWithout, static_cast<long long>(latencyWithout), triesLong,
        static_cast<long long>(latencyLong), calledBeforeFinal, judgedOnFinal);
    for (const QString& line : app.log().split(u'\n'))
        if (line.contains(QLatin1String("waited_ms=")) || line.contains(QLatin1String("whisper final")))
            std::printf("%s\n", qPrintable(line));
    // Each call that came before the recogniser's final waited for it; in a fast build the
    // short request's final may come first, the long talk's does not.
    EXPECT_EQ(judgedOnFinal, calledBeforeFinal);

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_FALSE(app.log().contains(QLatin1String(kDeliveryRunKey))) << "the key reached the log";
}

// Twenty seconds each of silence, music and noise in the room the microphone hears: the
// recogniser gives no final words for any of them and nothing reaches a card; then the request,
// said in espeak-ng's default voice, is heard and reaches Codex, so the recogniser was listening.
using SoundsThatAreNoSpeechRunTest = TwoCardRunTest;

TEST_F(SoundsThatAreNoSpeechRunTest, SilenceMusicAndNoiseGiveNoFinalAndARequestAfterThemActs) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_FAIL() << "espeak-ng is not installed (scripts/bootstrap installs it)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    constexpr int rate = 16000;
    ASSERT_NO_FATAL_FAILURE(startWithTwoCards());
    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    ASSERT_NO_FATAL_FAILURE(startApp(app, server, identity));
    ASSERT_TRUE(waitUntil([&] { return codex.started() && nova.started(); }, 40s)) << app.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(clickMicrophone(app, server));
    const FakeLiveServer::Connection& session = *server.connections().front();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("Speech recognizer started"), 30s)) << app.log().toStdString();

    std::uint32_t state = 17;
    QByteArray noise(qsizetype(20 * rate) * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size() / 2; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto sample = std::int16_t((double(state) / 4294967296.0 - 0.5) * 0.4 * 32767);
        std::memcpy(noise.data() + 2 * i, &sample, 2);
    }
    const QList<std::pair<const char*, QByteArray>> sounds{
        {"silence", QByteArray(qsizetype(20 * rate) * 2, '\0')}, {"music", tuneWithHiss(20)}, {"noise", noise}};
    const qsizetype codexBefore = codex.lines().size();
    for (const auto& [what, sound] : sounds) {
        const qsizetype finals = app.count(QStringLiteral("Speech final"));
        ASSERT_TRUE(pulse().playInto(QStringLiteral("room"), sound, rate));
        ASSERT_TRUE(waitUntil([&] { return !pulse().playing(); }, 60s)) << what << " never ended";
        EXPECT_EQ(app.count(QStringLiteral("Speech final")), finals) << what << " was heard as words\n"
                                                                     << app.log().toStdString();
    }
    EXPECT_EQ(codex.lines().size(), codexBefore);
    EXPECT_TRUE(session.toolResponses(QStringLiteral("r1")).isEmpty());

    // The user speaks after a moment's quiet, as one does once a noise has stopped.
    const qsizetype finals = app.count(QStringLiteral("Speech final"));
    const auto request = spoken(QString::fromLatin1(kTypedRequest), {QStringLiteral("en")});
    ASSERT_TRUE(
        pulse().playInto(QStringLiteral("room"),
                         QByteArray(qsizetype(2 * rate) * 2, '\0') +
                             QByteArray(reinterpret_cast<const char*>(request.data()), qsizetype(request.size() * 2)),
                         rate));
    EXPECT_TRUE(waitUntil([&] { return app.count(QStringLiteral("Speech final")) > finals; }, 60s))
        << "the request after the sounds was not heard\n"
        << app.log().toStdString();
    server.sendToolCall(QStringLiteral("r1"), QStringLiteral("terminal_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("send")},
                                    {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                    {QStringLiteral("text"), QString::fromLatin1(kInstruction)},
                                    {QStringLiteral("submit"), true}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("r1")).isEmpty(); }, 30s))
        << app.log().toStdString();
    const QJsonObject answer = session.toolResponses(QStringLiteral("r1")).front();
    EXPECT_EQ(answer.value(QLatin1String("status")).toString().toStdString(), "succeeded")
        << compact(answer).toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !codex.of(QStringLiteral("submit"), codexBefore).isEmpty(); }, 20s));
    EXPECT_EQ(codex.of(QStringLiteral("read"), codexBefore).join(QString()).toStdString(), kDeliveredRequest);

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
}

// An agent card plays sound on the speakers while the user speaks: first where the microphone
// hears it across the room 10 dB down, then where it does not hear it (headphones the sound
// server does not name as such). Each time the request said over it reaches Codex on the
// recogniser's own words, called where the service's own detection ends the turn in what was
// streamed, and nothing of the card's sound reaches the service: none of it
// streamed while only the card plays, before the request or after, and no words of it.
using CardSoundRunTest = TwoCardRunTest;

TEST_F(CardSoundRunTest, ARequestSaidOverACardsSoundIsActedOnAndNothingOfTheSoundIsSent) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    for (const char* tool : {"espeak-ng", "flite", "paplay", "parec"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_FAIL() << tool << " is not installed (scripts/bootstrap installs it)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(6));
    constexpr int rate = 16000;
    // Nova's agent plays a tune over and over from its start, a process of the card's own.
    const QString tune = home.filePath(QStringLiteral("card-sound.raw"));
    {
        QFile file(tune);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tuneWithHiss(20));
    }
    ASSERT_NO_FATAL_FAILURE(
        startWithTwoCards(QStringLiteral("while paplay --raw --rate=%1 --format=s16le --channels=1 '%2'; do :; done")
                              .arg(rate)
                              .arg(tune)));

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    ASSERT_NO_FATAL_FAILURE(startApp(app, server, identity));
    ASSERT_TRUE(waitUntil([&] { return codex.started() && nova.started(); }, 40s)) << app.log().toStdString();
    SpeakerRecording speakers(rate);
    ASSERT_TRUE(speakers.start());
    // The loudest 10 ms of mono int16 audio.
    const auto loudest = [](const QByteArray& pcm) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
        const qsizetype count = pcm.size() / 2;
        double peak = 0;
        for (qsizetype start = 0; start + rate / 100 <= count; start += rate / 100) {
            double sum = 0;
            for (qsizetype i = start; i < start + rate / 100; ++i) sum += double(samples[i]) * samples[i];
            peak = std::max(peak, std::sqrt(sum / (rate / 100)));
        }
        return peak;
    };
    // Until the speakers have played `seconds` more of the card's sound.
    const auto cardPlays = [&](double seconds) {
        const qsizetype until = speakers.size() + qsizetype(seconds * rate) * 2;
        return waitUntil([&] { return speakers.size() >= until; }, 60s) &&
               loudest(speakers.pcm().right(qsizetype(seconds * rate) * 2)) > 1000;
    };
    ASSERT_TRUE(cardPlays(1)) << "the card's sound never reached the speakers\n" << app.log().toStdString();
    struct Room {
        const char* what;
        QString level;  // how far down the microphone hears the speakers; empty: not at all
    };
    const Room rooms[] = {{"the card heard 10 dB down", QStringLiteral("-10dB")},
                          {"a microphone that does not hear the card", {}}};
    // The request is said again in another voice when it was misheard, as a user would: over
    // the card's sound the recogniser may mishear a word ("conex", "el codex"), and the gate
    // binds nothing to it.
    const QList<Voice> voices{{QStringLiteral("en")},    {QStringLiteral("slt"), 1.0}, {QStringLiteral("rms"), 1.0},
                              {QStringLiteral("en-us")}, {QStringLiteral("awb"), 1.0}, {QStringLiteral("slt"), 1.2}};
    // The room as the session starts in it.
    std::optional<QString> loopback = roomHearsSpeakers(pulse(), 60, rooms[0].level);
    ASSERT_TRUE(loopback) << pulse().log().toStdString();

    ASSERT_NO_FATAL_FAILURE(clickMicrophone(app, server));
    const FakeLiveServer::Connection& session = *server.connections().front();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("first system-audio reference samples received"), 30s))
        << app.log().toStdString();
    StreamedMicrophone streamed;

    const QJsonObject send{{QStringLiteral("action"), QStringLiteral("send")},
                           {QStringLiteral("terminal"), QStringLiteral("Codex")},
                           {QStringLiteral("text"), QString::fromLatin1(kInstruction)},
                           {QStringLiteral("submit"), true}};
    int calls = 0;
    for (const Room& room : rooms) {
        SCOPED_TRACE(room.what);
        if (loopback && room.level.isEmpty()) {
            ASSERT_TRUE(pulse().pactl({QStringLiteral("unload-module"), *loopback}));
            loopback.reset();
        }
        // Only the card plays, before the request and after it: none of it is streamed, nor heard as words.
        const auto onlyTheCard = [&](const char* when) {
            const qsizetype frames = session.frames.size();
            const qsizetype finals = app.count(QStringLiteral("Speech final"));
            ASSERT_TRUE(cardPlays(6)) << "the card's sound stopped " << when;
            streamed.update(session);
            EXPECT_LT(loudest(streamed.since(frames)), 300.0) << "the card's sound was streamed " << when;
            EXPECT_EQ(app.count(QStringLiteral("Speech final")), finals)
                << "the card's sound was heard as words " << when << "\n"
                << app.log().toStdString();
        };
        ASSERT_NO_FATAL_FAILURE(onlyTheCard("before the request"));

        int heard = 0;
        int acted = 0;
        int tries = 0;
        for (const Voice& voice : voices) {
            ++tries;
            const qsizetype codexBefore = codex.lines().size();
            const qsizetype finals = app.count(QStringLiteral("Speech final"));
            const auto speech = spoken(QString::fromLatin1(kTypedRequest), voice);
            ASSERT_FALSE(speech.empty());
            const qsizetype framesBefore = session.frames.size();
            ASSERT_TRUE(pulse().playInto(
                QStringLiteral("room"),
                QByteArray(reinterpret_cast<const char*>(speech.data()), qsizetype(speech.size() * 2)), rate));
            // The model calls where a live service's own detection ends the user's turn in
            // what was streamed, not once the recogniser's final is logged.
            EXPECT_TRUE(waitUntil([&] { return session.endOfUserTurn(framesBefore).has_value(); }, 30s))
                << "the service heard no end of the turn in voice " << qPrintable(voice.name) << "\n"
                << app.log().toStdString();
            const QString id = QStringLiteral("m%1").arg(++calls);
            server.sendToolCall(id, QStringLiteral("terminal_tool"), send);
            EXPECT_TRUE(waitUntil([&] { return !session.toolResponses(id).isEmpty(); }, 30s))
                << "the call was not answered\n"
                << app.log().toStdString();
            waitUntil([&] { return !pulse().playing(); }, 30s);
            if (waitUntil([&] { return app.count(QStringLiteral("Speech final")) > finals; }, 30s)) ++heard;
            const QJsonObject answer = session.toolResponses(id).value(0);
            server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
            // The card's sound just after the words, heard as a word or a guess at one, leaves
            // the request its words: the call is never answered as overtaken by a new turn.
            EXPECT_NE(answer.value(QLatin1String("status")).toString().toStdString(), "cancelled")
                << "the request was lost to the card's sound after it: " << qPrintable(compact(answer)) << "\n"
                << app.log().toStdString();
            if (answer.value(QLatin1String("status")).toString() == QLatin1String("succeeded")) {
                ++acted;
                EXPECT_TRUE(waitUntil([&] { return !codex.of(QStringLiteral("submit"), codexBefore).isEmpty(); }, 20s));
                EXPECT_EQ(codex.of(QStringLiteral("read"), codexBefore).join(QString()).toStdString(),
                          kDeliveredRequest);
                break;
            }
            EXPECT_EQ(codex.lines().size(), codexBefore) << "a refused call reached Codex";
            std::printf("%s: the request in voice %s not acted on: %s\n", room.what, qPrintable(voice.name),
                        answer.isEmpty() ? "the call was not answered" : qPrintable(compact(answer)));
        }
        std::printf("%s: the request heard %d and acted on %d times in %d tries\n", room.what, heard, acted, tries);
        EXPECT_EQ(acted, 1) << "the request said over the card's sound was never acted on\n" << app.log().toStdString();
        ASSERT_NO_FATAL_FAILURE(onlyTheCard("after the request"));
    }
    EXPECT_EQ(nova.of(QStringLiteral("read")).join(u'\n').toStdString(), "");

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
}

// One Codex card whose saved chats, as Codex writes them, are one about the auth bug and
// another one.
class ChatReopenRunTest : public RealDesktopRunTest {
protected:
    void prepareCodexChats() {
        ASSERT_TRUE(m_home.isValid());
        const QString home = m_home.path();
        const QString project = home + QStringLiteral("/project");
        const QString programs = home + QStringLiteral("/programs");
        ASSERT_TRUE(QDir().mkpath(project) && QDir().mkpath(programs));
        ASSERT_NO_FATAL_FAILURE(writeAgentProgram(programs, QStringLiteral("codex"), codex.path, launches.path));
        ASSERT_NO_FATAL_FAILURE(writeCanvas(home + QStringLiteral("/data/Quillmere"), home, project,
                                            {{QStringLiteral("Codex"), AgentKind::codex, {}}}));
        const QString canonical = QFileInfo(project).canonicalFilePath();
        const auto saveRollout = [&](const QString& id, const QString& prompt) {
            const QString path =
                home + QStringLiteral("/.codex/sessions/2026/12/30/rollout-2026-12-30T09-00-00-%1.jsonl").arg(id);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const auto line = [](const QJsonObject& object) {
                return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
            };
            file.write(line({{QStringLiteral("type"), QStringLiteral("session_meta")},
                             {QStringLiteral("payload"),
                              QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("cwd"), canonical}}}}));
            file.write(
                line({{QStringLiteral("type"), QStringLiteral("event_msg")},
                      {QStringLiteral("payload"), QJsonObject{{QStringLiteral("type"), QStringLiteral("user_message")},
                                                              {QStringLiteral("message"), prompt}}}}));
        };
        ASSERT_NO_FATAL_FAILURE(saveRollout(authChat, QStringLiteral("fix the auth bug in the login flow")));
        ASSERT_NO_FATAL_FAILURE(saveRollout(QStringLiteral("019b2f3a-0000-7e2f-9a3b-4c5d6e7f8a9b"),
                                            QStringLiteral("write the release notes")));
    }

    const AgentRecord codex{m_home.filePath(QStringLiteral("codex.record"))};
    const AgentLaunches launches{m_home.filePath(QStringLiteral("codex.launches"))};
    const QString authChat = QStringLiteral("019b2f3a-7c1d-7e2f-9a3b-4c5d6e7f8a9b");
};

// "find my chat about the auth bug in codex and reopen it": the model lists Codex's saved
// chats, then reopens the one the user's words name; Codex restarts on that conversation.
TEST_F(ChatReopenRunTest, TheChatTheUsersWordsFoundIsReopenedInTheCard) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    ASSERT_NO_FATAL_FAILURE(prepareCodexChats());

    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("find my chat about the auth bug in codex and reopen it"),
                                             QStringLiteral("AIzaChatReopenRunTestKey0000000000000"), false));
    ASSERT_TRUE(waitUntil([&] { return !launches.launches().isEmpty(); }, 40s)) << m_app->log().toStdString();
    const qsizetype startsBefore = launches.launches().size();

    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("f1"), QStringLiteral("terminal_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("find_chats")},
                                             {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                             {QStringLiteral("query"), QStringLiteral("auth bug")}}));
    const QJsonObject found = onlyAnswer(QStringLiteral("f1")).value_or(QJsonObject());
    const QJsonArray rows = found.value(QStringLiteral("conversations")).toArray();
    ASSERT_EQ(rows.size(), 1) << compact(found).toStdString();
    const QString selector = rows.at(0).toObject().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(selector.isEmpty()) << compact(found).toStdString();

    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("r1"), QStringLiteral("terminal_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("reopen")},
                                             {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                             {QStringLiteral("session_selector"), selector}}));
    const QJsonObject reopened = onlyAnswer(QStringLiteral("r1")).value_or(QJsonObject());
    EXPECT_EQ(reopened.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(reopened).toStdString() << "\n"
        << m_app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return launches.launches().size() > startsBefore; }, 40s))
        << "Codex was not restarted\n"
        << m_app->log().toStdString();
    const QStringList args = launches.launches().back();
    EXPECT_TRUE(args.contains(QStringLiteral("resume")) && args.contains(authChat)) << args.join(u' ').toStdString();
}

// "reopen my auth chat" with one Codex card holding that saved chat: the card need not be
// named, and Codex restarts on it; "do not reopen my auth chat" restarts nothing.
TEST_F(ChatReopenRunTest, TheOnlyAgentHoldingTheChatReopensItUnnamed) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    ASSERT_NO_FATAL_FAILURE(prepareCodexChats());
    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("do not reopen my auth chat"),
                                             QStringLiteral("AIzaChatReopenRunTestKey0000000000000"), false));
    ASSERT_TRUE(waitUntil([&] { return !launches.launches().isEmpty(); }, 40s)) << m_app->log().toStdString();
    const qsizetype startsBefore = launches.launches().size();
    const QJsonObject reopen{{QStringLiteral("action"), QStringLiteral("reopen")},
                             {QStringLiteral("terminal"), QStringLiteral("Codex")},
                             {QStringLiteral("session_selector"), QStringLiteral("auth")}};
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("r1"), QStringLiteral("terminal_tool"), reopen));
    const QJsonObject refused = onlyAnswer(QStringLiteral("r1")).value_or(QJsonObject());
    EXPECT_EQ(refused.value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(refused).toStdString();
    EXPECT_EQ(launches.launches().size(), startsBefore);

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("reopen my auth chat")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("r2"), QStringLiteral("terminal_tool"), reopen));
    const QJsonObject reopened = onlyAnswer(QStringLiteral("r2")).value_or(QJsonObject());
    EXPECT_EQ(reopened.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(reopened).toStdString() << "\n"
        << m_app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return launches.launches().size() > startsBefore; }, 40s))
        << "Codex was not restarted\n"
        << m_app->log().toStdString();
    const QStringList args = launches.launches().back();
    EXPECT_TRUE(args.contains(QStringLiteral("resume")) && args.contains(authChat)) << args.join(u' ').toStdString();
}

// Gemini in the card Iris ends while a prompt sent to it waits to be taken: the answer says it
// exited and how to start it again, never that the text may be waiting in Iris. Asked again,
// the send is refused the same way and the ended agent reads nothing; "reset iris" starts it
// again.
using AgentExitRunTest = RealDesktopRunTest;

TEST_F(AgentExitRunTest, AnAgentThatEndsAfterASendIsToldAsExitedAndResetStartsItAgain) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    ASSERT_TRUE(m_home.isValid());
    const QString home = m_home.path();
    const QString project = home + QStringLiteral("/project");
    const QString programs = home + QStringLiteral("/programs");
    ASSERT_TRUE(QDir().mkpath(project) && QDir().mkpath(programs));
    const AgentRecord iris{home + QStringLiteral("/gemini.record")};
    const AgentLaunches launches{home + QStringLiteral("/gemini.launches")};
    const QString pidFile = home + QStringLiteral("/gemini.pid");
    // Gemini CLI as it takes a Return right after a paste: as a new line, so the prompt is not
    // taken before the agent ends.
    {
        QFile program(programs + QStringLiteral("/gemini"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
        program.write(QStringLiteral("#!/bin/sh\nprintf 'launch\\nlaunched\\n' >> '%1'\necho $$ > '%2'\n"
                                     "exec '%3' --style gemini --record '%4' --title '' --paste-enter-gap-ms 60000\n")
                          .arg(launches.path, pidFile, QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), iris.path)
                          .toUtf8());
        program.close();
        ASSERT_TRUE(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    ASSERT_NO_FATAL_FAILURE(writeCanvas(home + QStringLiteral("/data/Quillmere"), home, project,
                                        {{QStringLiteral("Iris"), AgentKind::gemini, {}}}));
    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("tell iris to run the tests"),
                                             QStringLiteral("AIzaAgentExitRunTestKey00000000000000"), false));
    ASSERT_TRUE(waitUntil([&] { return iris.started() && QFile::exists(pidFile); }, 40s)) << m_app->log().toStdString();
    const auto agentPid = [&] {
        QFile file(pidFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    };
    const QJsonObject send{{QStringLiteral("action"), QStringLiteral("send")},
                           {QStringLiteral("terminal"), QStringLiteral("Iris")},
                           {QStringLiteral("text"), QStringLiteral("run the tests")},
                           {QStringLiteral("submit"), true}};

    m_server->sendToolCall(QStringLiteral("s1"), QStringLiteral("terminal_tool"), send);
    ASSERT_TRUE(waitUntil(
        [&] { return iris.of(QStringLiteral("read")).join(QString()).contains(QStringLiteral("run the tests")); }, 40s))
        << m_app->log().toStdString();
    const qint64 pid = agentPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    const std::optional<QJsonObject> sent = onlyAnswer(QStringLiteral("s1"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value(QStringLiteral("failure_code")).toString().toStdString(), "terminal_agent_exited")
        << compact(*sent).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(sent->value(QStringLiteral("user_message")).toString().toStdString(),
              "Gemini CLI in Iris exited. Say \"reset Iris\" to start it again in a new chat.");
    EXPECT_FALSE(sent->contains(QStringLiteral("queued_for"))) << compact(*sent).toStdString();
    ASSERT_TRUE(bringToFront(m_app->pid()));
    saveScreenshotIfAsked(screenshot(), QStringLiteral("agent-exited"));

    // Asked again: refused as exited, and nothing more is read.
    const qsizetype linesBefore = iris.lines().size();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("tell iris to run the tests")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("s2"), QStringLiteral("terminal_tool"), send));
    const std::optional<QJsonObject> again = onlyAnswer(QStringLiteral("s2"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value(QStringLiteral("failure_code")).toString().toStdString(), "terminal_agent_exited")
        << compact(*again).toStdString();
    EXPECT_EQ(iris.lines().size(), linesBefore);

    // The words the answer offers start it again.
    const qsizetype startsBefore = launches.launches().size();
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("reset iris")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("n1"), QStringLiteral("terminal_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("new_chat")},
                                             {QStringLiteral("terminal"), QStringLiteral("Iris")}}));
    const std::optional<QJsonObject> reset = onlyAnswer(QStringLiteral("n1"));
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*reset).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return launches.launches().size() > startsBefore; }, 40s))
        << "Gemini was not started again\n"
        << m_app->log().toStdString();
}

// "tell codex, claude and gemini to run the tests", and the model sends to all three cards:
// each agent reads the prompt once, and a second send to one of them is refused. Then "tell
// codex to run the tests" with the same three sends: only Codex reads it.
using ManyAgentsRunTest = RealDesktopRunTest;

TEST_F(ManyAgentsRunTest, EachAgentTheWordsNameGetsThePromptOnceAndNoOtherDoes) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    ASSERT_TRUE(m_home.isValid());
    const QString home = m_home.path();
    const QString project = home + QStringLiteral("/project");
    const QString programs = home + QStringLiteral("/programs");
    ASSERT_TRUE(QDir().mkpath(project) && QDir().mkpath(programs));
    const struct {
        const char* title;
        const char* program;
        AgentKind agent;
    } cards[] = {
        {"Codex", "codex", AgentKind::codex},
        {"Claude", "claude", AgentKind::claude},
        {"Gemini", "gemini", AgentKind::gemini},
    };
    QList<AgentRecord> records;
    QList<SavedCard> saved;
    for (const auto& card : cards) {
        records.append(AgentRecord{home + u'/' + QString::fromLatin1(card.program) + QStringLiteral(".record")});
        ASSERT_NO_FATAL_FAILURE(writeAgentProgram(programs, QString::fromLatin1(card.program), records.back().path));
        saved.append({QString::fromLatin1(card.title), card.agent, {}});
    }
    ASSERT_NO_FATAL_FAILURE(writeCanvas(home + QStringLiteral("/data/Quillmere"), home, project, saved));
    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("tell codex, claude and gemini to run the tests"),
                                             QStringLiteral("AIzaManyAgentsRunTestKey0000000000000"), false));
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(records.cbegin(), records.cend(), [](const AgentRecord& r) { return r.started(); }); },
        40s))
        << m_app->log().toStdString();
    const auto submits = [&] {
        QList<qsizetype> counts;
        for (const AgentRecord& record : records) counts.append(record.of(QStringLiteral("submit")).size());
        return counts;
    };
    int n = 0;
    const auto sendAll = [&](bool repeatFirst) {
        QStringList answers;
        QList<const char*> targets{"Codex", "Claude", "Gemini"};
        if (repeatFirst) targets.append("Codex");
        for (const char* target : targets) {
            const QString id = QStringLiteral("s%1").arg(++n);
            call(id, QStringLiteral("terminal_tool"),
                 QJsonObject{{QStringLiteral("action"), QStringLiteral("send")},
                             {QStringLiteral("terminal"), QString::fromLatin1(target)},
                             {QStringLiteral("text"), QStringLiteral("run the tests")},
                             {QStringLiteral("submit"), true}});
            answers.append(QString::fromLatin1(target) + u' ' + compact(onlyAnswer(id).value_or(QJsonObject())));
        }
        return answers.join(u'\n');
    };

    const QString all = sendAll(true);
    EXPECT_TRUE(waitUntil(
        [&] {
            return submits() == QList<qsizetype>{1, 1, 1};
        },
        30s))
        << all.toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(submits(), (QList<qsizetype>{1, 1, 1})) << all.toStdString();

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("tell codex to run the tests")));
    const QString one = sendAll(false);
    EXPECT_TRUE(waitUntil([&] { return submits() == QList<qsizetype>{2, 1, 1}; }, 30s)) << one.toStdString();
    EXPECT_EQ(submits(), (QList<qsizetype>{2, 1, 1})) << one.toStdString();

    // One of the phrases the application offers the recogniser, as said.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("have codex review the code")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("h1"), QStringLiteral("terminal_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("send")},
                                             {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                             {QStringLiteral("text"), QStringLiteral("review the code")},
                                             {QStringLiteral("submit"), true}}));
    const QString review = compact(onlyAnswer(QStringLiteral("h1")).value_or(QJsonObject()));
    EXPECT_TRUE(waitUntil([&] { return submits() == QList<qsizetype>{3, 1, 1}; }, 30s)) << review.toStdString();
    EXPECT_EQ(records.front().of(QStringLiteral("submit")).value(2).toStdString(), "review the code");

    // More of those phrases: the card they name is focused or stopped, another one is not.
    const struct {
        const char* words;
        const char* action;
        const char* terminal;
        const char* status;
    } phrases[] = {
        {"go to gemini", "focus", "Claude", "denied"},
        {"go to gemini", "focus", "Gemini", "succeeded"},
        {"interrupt claude", "stop", "Claude", "succeeded"},
    };
    for (const auto& phrase : phrases) {
        SCOPED_TRACE(std::string(phrase.words) + " -> " + phrase.terminal);
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(phrase.words)));
        const QString id = QStringLiteral("c%1").arg(++n);
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("terminal_tool"),
                                     QJsonObject{{QStringLiteral("action"), QString::fromLatin1(phrase.action)},
                                                 {QStringLiteral("terminal"), QString::fromLatin1(phrase.terminal)}}));
        const QJsonObject answer = onlyAnswer(id).value_or(QJsonObject());
        EXPECT_EQ(answer.value(QStringLiteral("status")).toString().toStdString(), phrase.status)
            << compact(answer).toStdString();
    }
}

}  // namespace
}  // namespace qm::test
