// The real application telling a verified action itself: a spoken request for a Codex card,
// the model's create call served by the local fake of the Live service, the card opened,
// and the receipt voice's words at the speakers in place of the model's own, recorded from
// the private sound server's monitor.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kReceiptRunKey[] = "AIzaReceiptRunTestKey0000000000000000";
constexpr char kSpokenRequest[] = "open a codex terminal called api";
constexpr int kReceiptRunRate = 24000;
// The receipt voice and the model speak in tones of their own, told apart at the speakers.
constexpr double kReceiptTone = 440;
constexpr double kModelTone = 1250;
constexpr double kReceiptSeconds = 0.8;
constexpr double kModelSeconds = 1.5;
const QSize kReceiptRunScreen(1280, 800);

QByteArray receiptRunTone(double frequency, double seconds) {
    const int count = int(seconds * kReceiptRunRate);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[std::size_t(i)] = std::int16_t(9000 * std::sin(2 * M_PI * frequency * i / kReceiptRunRate));
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
}

// How strongly `frequency` sounds in the loudest 100 ms of a recording (Goertzel power per sample).
double receiptRunStrength(const QByteArray& pcm, double frequency) {
    const std::size_t window = kReceiptRunRate / 10;
    // The recording's bytes are the allocator's, aligned for any sample type.
    const auto* first = reinterpret_cast<const std::int16_t*>(pcm.constData());
    const std::vector<std::int16_t> samples(first, first + pcm.size() / 2);
    const std::size_t count = samples.size();
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / kReceiptRunRate);
    double strongest = 0;
    for (std::size_t start = 0; start + window <= count; start += window / 2) {
        double previous = 0, before = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            const double next = samples[i] + coefficient * previous - before;
            before = previous;
            previous = next;
        }
        const double power = previous * previous + before * before - coefficient * previous * before;
        strongest = std::max(strongest, power / double(window * window));
    }
    return strongest;
}

using ReceiptRunTest = DesktopRunTest;

TEST_F(ReceiptRunTest, AVerifiedCardIsToldByTheReceiptVoiceAndTheModelsOwnWordsAreNotPlayed) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    QElapsedTimer run;
    run.start();

    ASSERT_NO_FATAL_FAILURE(startDesktop(kReceiptRunScreen));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kReceiptRunKey)));
    const AgentRecord codex{home.filePath(QStringLiteral("codex.record"))};
    ASSERT_NO_FATAL_FAILURE(writeAgentProgram(home.programs(), QStringLiteral("codex"), codex.path));
    ASSERT_NO_FATAL_FAILURE(writeCanvas(home, {}));

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    server.speakReceipts = true;
    server.receiptAudio = receiptRunTone(kReceiptTone, kReceiptSeconds);

    SpeakerRecording speakers(kReceiptRunRate);
    ASSERT_TRUE(speakers.start());

    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    QImage shown;
    const std::optional<QPoint> microphone = waitForPill(&shown);
    ASSERT_TRUE(microphone.has_value()) << app.log().toStdString();
    ASSERT_TRUE(xInput({QStringLiteral("click:%1,%2").arg(microphone->x()).arg(microphone->y())}));
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s)) << app.log().toStdString();
    const FakeLiveServer::Connection& voice = *server.connections().front();
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(voice.frames.cbegin(), voice.frames.cend(),
                               [](const QByteArray& frame) { return frame.contains("\"realtimeInput\""); });
        },
        30s))
        << app.log().toStdString();
    // The receipt voice is set up and says the common receipts ahead of time.
    ASSERT_TRUE(
        waitUntil([&] { return server.receiptRequests.contains(QStringLiteral("Terminal panel opened")); }, 30s))
        << server.receiptRequests.join(u'|').toStdString() << "\n"
        << app.log().toStdString();

    // The user says it into the room the microphone hears; at the end of the user's turn the
    // service sends its transcript and the model's call for the card. Said again in another
    // voice where the application did not catch it, as a user would.
    qsizetype heardBeforeCall = 0;
    QJsonObject created;
    int calls = 0;
    for (const char* speaker : {"en", "en-us", "en-gb"}) {
        const std::vector<std::int16_t> speech =
            synthesise(QString::fromLatin1(kSpokenRequest), QString::fromLatin1(speaker), 150);
        ASSERT_FALSE(speech.empty()) << "espeak-ng said nothing (scripts/bootstrap installs it)";
        const qsizetype framesBefore = voice.frames.size();
        ASSERT_TRUE(pulse().playInto(
            QStringLiteral("room"),
            QByteArray(reinterpret_cast<const char*>(speech.data()), qsizetype(speech.size() * 2)), 16000));
        ASSERT_TRUE(waitUntil([&] { return voice.endOfUserTurn(framesBefore).has_value(); }, 30s))
            << app.log().toStdString();
        server.send(FakeLiveServer::serverContent(
            QJsonObject{{QStringLiteral("inputTranscription"),
                         QJsonObject{{QStringLiteral("text"), QLatin1String(kSpokenRequest)}}}}));
        heardBeforeCall = speakers.size();
        const QString id = QStringLiteral("c%1").arg(++calls);
        server.sendToolCall(id, QStringLiteral("terminal_tool"),
                            QJsonObject{{QStringLiteral("action"), QStringLiteral("create")},
                                        {QStringLiteral("agent"), QStringLiteral("codex")},
                                        {QStringLiteral("title"), QStringLiteral("api")}});
        ASSERT_TRUE(waitUntil([&] { return !voice.toolResponses(id).isEmpty(); }, 40s)) << app.log().toStdString();
        created = voice.toolResponses(id).front();
        if (created.value(QLatin1String("status")).toString() == QLatin1String("succeeded")) break;
        std::printf("spoken request not acted on (voice %s): %s\n", speaker, qPrintable(compact(created)));
        server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
    }
    ASSERT_EQ(created.value(QLatin1String("status")).toString().toStdString(), "succeeded")
        << compact(created).toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_TRUE(privateKeys(created).isEmpty()) << compact(created).toStdString();
    EXPECT_TRUE(waitUntil([&] { return codex.started(); }, 30s)) << "the card did not start Codex";
    EXPECT_TRUE(app.waitForLog(QStringLiteral("terminal launch receipt scheduled tool=create_terminal"), 10s))
        << app.log().toStdString();

    // The model's own account of the result, sent after the answer: it is never voiced.
    const qsizetype turnsBefore = completedTurns(app);
    server.sendSpeech(receiptRunTone(kModelTone, kModelSeconds));
    server.send(FakeLiveServer::serverContent(QJsonObject{
        {QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Done.")}}}}));
    server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));

    // The receipt's tone at the speakers; the model's never.
    const auto strength = [&](double frequency) {
        return receiptRunStrength(speakers.pcm().mid(heardBeforeCall), frequency);
    };
    EXPECT_TRUE(waitUntil([&] { return strength(kReceiptTone) > 1e5; }, 20s))
        << "the receipt voice was not heard: " << strength(kReceiptTone) << "\n"
        << app.log().toStdString();
    // Once the application has taken the model's whole turn, the speakers run long enough to
    // play all of it after the receipt's words, by the sound server's own clock.
    ASSERT_TRUE(waitUntil([&] { return completedTurns(app) > turnsBefore; }, 30s)) << app.log().toStdString();
    const qsizetype heardAtTurnEnd = speakers.size();
    const auto playedSince = [&] { return double(speakers.size() - heardAtTurnEnd) / (2 * kReceiptRunRate); };
    EXPECT_TRUE(waitUntil([&] { return playedSince() >= kReceiptSeconds + kModelSeconds + 0.5; }, 30s))
        << "the speakers stopped: " << playedSince() << " s recorded after the model's turn";
    EXPECT_LT(strength(kModelTone), strength(kReceiptTone) / 100)
        << "the model's words were played over the receipt: " << strength(kModelTone);

    saveScreenshotIfAsked(screenshot(), QStringLiteral("receipt-run"));
    std::printf("receipt run: receipt tone %.0f, model tone %.0f, %lld ms\n", strength(kReceiptTone),
                strength(kModelTone), qint64(run.elapsed()));

    EXPECT_FALSE(app.log().contains(QLatin1String(kReceiptRunKey))) << "the key reached the log";
    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
}

}  // namespace
}  // namespace qm::test
