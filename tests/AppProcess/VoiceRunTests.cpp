// The whole voice path of the real application, headless: the wake phrase and a
// question spoken (espeak-ng) into a private sound server's microphone, the
// conversation served by a local fake of the Live service, and the answer heard
// at the speakers; then, over another application's music the microphone hears,
// a remark moves nothing and "stop" pauses its player, neither reaching the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>

#include "AppProcess.h"
#include "Core/AppShell/Keychain.h"
#include "Platform/Linux/MprisTestPlayer.h"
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
constexpr char kVoiceRunKey[] = "AIzaVoiceRunTestKey0000000000000000000";
constexpr char kVoiceRunQuestion[] = "What is the weather like in Paris today?";
constexpr char kVoiceRunAnswer[] = "It is sunny in Paris, with a light breeze from the west.";
constexpr char kVoiceRunLongAnswer[] =
    "Tomorrow starts cloudy, with rain moving in from the west by the afternoon and a cold wind through the "
    "evening, so take a coat if you go out.";
constexpr int kVoiceRunCaptureRate = 16000;
constexpr int kVoiceRunPlaybackRate = 24000;

std::vector<std::int16_t> voiceRunSamples(const QByteArray& pcm) {
    std::vector<std::int16_t> samples(std::size_t(pcm.size() / 2));
    if (!samples.empty()) std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

QByteArray voiceRunBytes(const std::vector<std::int16_t>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
}

// Linear interpolation is plenty for a test signal whose envelope is compared.
std::vector<std::int16_t> voiceRunResampled(const std::vector<std::int16_t>& input, int from, int to) {
    if (input.empty()) return {};
    const std::size_t count = input.size() * std::size_t(to) / std::size_t(from);
    std::vector<std::int16_t> output(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double position = double(i) * from / to;
        const auto left = std::min(std::size_t(position), input.size() - 1);
        const auto right = std::min(left + 1, input.size() - 1);
        const double fraction = position - double(left);
        output[i] = std::int16_t(std::lround(input[left] * (1 - fraction) + input[right] * fraction));
    }
    return output;
}

// Root mean square level of each 10 ms window.
std::vector<double> voiceRunEnvelope(const std::vector<std::int16_t>& samples, int sampleRate) {
    const std::size_t window = std::size_t(sampleRate / 100);
    std::vector<double> envelope;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) sum += double(samples[i]) * samples[i];
        envelope.push_back(std::sqrt(sum / double(window)));
    }
    return envelope;
}

// The envelope from its first to its last audible window: the speech without the silence around it.
std::size_t voiceRunFirstAudible(const std::vector<double>& envelope) {
    return std::size_t(std::find_if(envelope.begin(), envelope.end(), [](double level) { return level > 100; }) -
                       envelope.begin());
}

std::vector<double> voiceRunSpeechOnly(const std::vector<double>& envelope) {
    const auto audible = [](double level) { return level > 100; };
    const auto first = std::find_if(envelope.begin(), envelope.end(), audible);
    const auto last = std::find_if(envelope.rbegin(), envelope.rend(), audible).base();
    return first < last ? std::vector<double>(first, last) : std::vector<double>();
}

struct VoiceRunCorrelation {
    double value = 0;
    std::size_t lag = 0;
};

// The best Pearson correlation of `needle` with a stretch of `haystack` that starts
// between `firstLag` and `lastLag`.
VoiceRunCorrelation voiceRunBestCorrelation(const std::vector<double>& haystack, const std::vector<double>& needle,
                                            std::size_t firstLag = 0, std::size_t lastLag = SIZE_MAX) {
    VoiceRunCorrelation best;
    if (needle.size() < 2 || haystack.size() < needle.size()) return best;
    const double n = double(needle.size());
    double needleMean = 0;
    for (const double value : needle) needleMean += value;
    needleMean /= n;
    double needleSpread = 0;
    for (const double value : needle) needleSpread += (value - needleMean) * (value - needleMean);
    for (std::size_t lag = firstLag; lag + needle.size() <= haystack.size() && lag <= lastLag; ++lag) {
        double mean = 0;
        for (std::size_t i = 0; i < needle.size(); ++i) mean += haystack[lag + i];
        mean /= n;
        double spread = 0;
        double product = 0;
        for (std::size_t i = 0; i < needle.size(); ++i) {
            const double centred = haystack[lag + i] - mean;
            spread += centred * centred;
            product += centred * (needle[i] - needleMean);
        }
        if (spread <= 0 || needleSpread <= 0) continue;
        const double value = product / std::sqrt(spread * needleSpread);
        if (value > best.value) best = {value, lag};
    }
    return best;
}

// How closely a recording's loudness contour follows a sound's. A sound server on a busy
// machine may let playback run dry for a few tens of milliseconds, which shifts the rest:
// the sound's half-second pieces are then found one by one, in order, each a little later.
struct VoiceRunMatch {
    double whole = 0;
    std::size_t wholeLag = 0;  // where the whole contour starts in the recording, in windows of 10 ms
    int pieces = 0;
    int piecesFound = 0;

    bool holds() const { return whole > 0.9 || (pieces >= 4 && piecesFound >= pieces - 1); }
};

VoiceRunMatch voiceRunMatch(const std::vector<double>& recorded, const std::vector<double>& sound) {
    constexpr std::size_t piece = 50;  // windows of 10 ms
    constexpr std::size_t slack = 30;
    VoiceRunMatch match;
    const VoiceRunCorrelation whole = voiceRunBestCorrelation(recorded, sound);
    match.whole = whole.value;
    match.wholeLag = whole.lag;
    std::optional<std::size_t> next;
    // Pieces one after the other, the last one ending with the sound.
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start + piece <= sound.size(); start += piece) starts.push_back(start);
    if (!starts.empty() && starts.back() + piece < sound.size()) starts.push_back(sound.size() - piece);
    for (std::size_t index = 0; index < starts.size(); ++index) {
        const std::size_t start = starts[index];
        const std::size_t step = index + 1 < starts.size() ? starts[index + 1] - start : 0;
        ++match.pieces;
        const std::vector<double> part(sound.begin() + std::ptrdiff_t(start),
                                       sound.begin() + std::ptrdiff_t(start + piece));
        const auto found = next ? voiceRunBestCorrelation(recorded, part, *next, *next + slack)
                                : voiceRunBestCorrelation(recorded, part);
        if (found.value > 0.85) {
            ++match.piecesFound;
            next = found.lag + step;
        } else if (next) {
            *next += step;
        }
    }
    return match;
}

// The microphone audio the application streamed on one connection, in order; reads
// only the frames that came since the last call.
// What a recording held of a sound: how closely it followed it, its peak level and
// its length in samples.
struct VoiceRunHeard {
    VoiceRunMatch match;
    double loudest = 0;
    std::size_t samples = 0;
};

// Waits up to `limit` for `recording` to carry `sound`'s contour, measuring again after
// each further tenth of a second of it, then measures the whole recording once more.
VoiceRunHeard voiceRunListen(const std::function<QByteArray()>& recording, const std::vector<double>& sound,
                             int sampleRate, std::chrono::milliseconds limit) {
    qsizetype measured = 0;
    waitUntil(
        [&] {
            const QByteArray pcm = recording();
            if (pcm.size() - measured < sampleRate / 5) return false;
            measured = pcm.size();
            const VoiceRunMatch match = voiceRunMatch(voiceRunEnvelope(voiceRunSamples(pcm), sampleRate), sound);
            return match.whole > 0.9 || match.piecesFound == match.pieces;
        },
        limit);
    const auto samples = voiceRunSamples(recording());
    const auto envelope = voiceRunEnvelope(samples, sampleRate);
    VoiceRunHeard heard{voiceRunMatch(envelope, sound), 0, samples.size()};
    if (!envelope.empty()) heard.loudest = *std::max_element(envelope.begin(), envelope.end());
    return heard;
}

// What a frame the application sent is: its top-level key, and for realtime input what it carries.
QString voiceRunFrameKind(const QByteArray& frame) {
    const QJsonObject object = QJsonDocument::fromJson(frame).object();
    QString kind = object.keys().value(0);
    if (kind == QLatin1String("realtimeInput")) kind += u'.' + object.value(kind).toObject().keys().join(u'+');
    return kind;
}

class VoiceRunTest : public ::testing::Test {
protected:
    // Whatever this machine lacks for the run, or none.
    static std::optional<QString> missingTool() {
        if (const auto reason = PrivatePulseServer::unavailableReason()) return reason;
        for (const char* tool : {"espeak-ng", "parec"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QStringLiteral("%1 is not installed (scripts/bootstrap installs it)").arg(QLatin1String(tool));
        if (!PrivateXServer::isInstalled()) return QStringLiteral("Xvfb is not installed");
        return std::nullopt;
    }
};

TEST_F(VoiceRunTest, TheWakePhraseAndASpokenQuestionAreAnsweredAtTheSpeakers) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    QElapsedTimer run;
    run.start();

    // A display, as a desktop has: listening to the speakers' monitor for the echo
    // reference rests on screen capture, which a reachable display grants.
    PrivateXServer display;
    ASSERT_TRUE(display.start(QSize(800, 600)));
    // The microphone hears the room; the speakers go nowhere but their monitor, which
    // the test records, so the assistant never hears itself.
    PrivatePulseServer pulse;
    ASSERT_TRUE(startRoomAndSpeakers(pulse)) << pulse.log().toStdString();

    SecretServiceStore secrets;
    ASSERT_TRUE(Keychain::saveApiKey(secrets, QString::fromLatin1(kVoiceRunKey)).has_value());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    writeOnboardedSettings(home.path(), true);

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);

    SpeakerRecording speakers(kVoiceRunPlaybackRate);
    ASSERT_TRUE(speakers.start());

    AppProcess app(home.path());
    app.setEnvironmentVariable(QStringLiteral("DISPLAY"), display.display());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 60s)) << app.log().toStdString();
    const qint64 booted = run.elapsed();
    // The wake listener's recognizer runs before its microphone does; a phrase missed
    // while the capture connects is said again below.
    ASSERT_TRUE(app.waitForLog(QStringLiteral("Speech recognizer started"), 30s)) << app.log().toStdString();

    // "Hey Quillmere", said again in another voice should the local listener miss it.
    const QStringList wakeVoices{QStringLiteral("en-us"), QStringLiteral("en"), QStringLiteral("en-us+m3")};
    for (int attempt = 0; attempt < 6 && server.connections().empty(); ++attempt) {
        const auto wake = synthesise(QStringLiteral("hey quillmere"), wakeVoices[attempt % wakeVoices.size()], 160);
        ASSERT_FALSE(wake.empty());
        ASSERT_TRUE(pulse.playInto(QStringLiteral("room"), voiceRunBytes(wake), kVoiceRunCaptureRate));
        waitUntil([&] { return !server.connections().empty(); }, 8s);
    }
    ASSERT_FALSE(server.connections().empty()) << "the wake phrase never started a session\n"
                                               << app.log().toStdString();
    const qint64 woke = run.elapsed();
    const FakeLiveServer::Connection& connection = *server.connections().front();

    // The key goes to the loopback service only, in the request, and nowhere in the log.
    EXPECT_EQ(connection.requestUrl.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(QUrlQuery(connection.requestUrl).queryItemValue(QStringLiteral("key")), QLatin1String(kVoiceRunKey));
    ASSERT_TRUE(waitUntil([&] { return !connection.frames.isEmpty(); }, 20s));
    const QJsonObject setup =
        QJsonDocument::fromJson(connection.frames.front()).object().value(QLatin1String("setup")).toObject();
    const QString prompt = setup.value(QLatin1String("systemInstruction"))
                               .toObject()
                               .value(QLatin1String("parts"))
                               .toArray()
                               .at(0)
                               .toObject()
                               .value(QLatin1String("text"))
                               .toString();
    EXPECT_TRUE(prompt.startsWith(QLatin1String("You are Quillmere, a voice assistant")))
        << prompt.left(200).toStdString();

    // Once the microphone streams, the question.
    StreamedMicrophone microphone;
    ASSERT_TRUE(waitUntil([&] { return microphone.update(connection).size() >= kVoiceRunCaptureRate; }, 30s))
        << "no microphone audio reached the service\n"
        << app.log().toStdString();
    microphone.update(connection);
    const qsizetype questionFrame = connection.frames.size();
    const auto question = synthesise(QString::fromLatin1(kVoiceRunQuestion), QStringLiteral("en-us"), 160);
    ASSERT_FALSE(question.empty());
    const qint64 asked = run.elapsed();
    ASSERT_TRUE(pulse.playInto(QStringLiteral("room"), voiceRunBytes(question), kVoiceRunCaptureRate));
    const auto questionLength = std::chrono::milliseconds(qint64(question.size()) * 1000 / kVoiceRunCaptureRate);
    // The question's loudness contour in what the microphone streamed, found again at
    // whatever delay the sound server and the capture path add.
    const auto questionEnvelope = voiceRunSpeechOnly(voiceRunEnvelope(question, kVoiceRunCaptureRate));
    ASSERT_FALSE(questionEnvelope.empty());
    const VoiceRunHeard streamed = voiceRunListen(
        [&] {
            microphone.update(connection);
            return microphone.since(questionFrame);
        },
        questionEnvelope, kVoiceRunCaptureRate, questionLength + 20s);
    const VoiceRunMatch& questionMatch = streamed.match;
    EXPECT_GT(streamed.loudest, 1000.0) << "the streamed microphone audio carries no speech";
    EXPECT_TRUE(questionMatch.holds()) << "the streamed audio is not the spoken question: correlation "
                                       << questionMatch.whole << ", " << questionMatch.piecesFound << " of "
                                       << questionMatch.pieces << " pieces\n"
                                       << app.log().toStdString();

    // The model's turn: what it heard, then its spoken answer at 24 kHz in 100 ms packets.
    const auto answer = voiceRunResampled(synthesise(QString::fromLatin1(kVoiceRunAnswer), QStringLiteral("en"), 170),
                                          kVoiceRunCaptureRate, kVoiceRunPlaybackRate);
    ASSERT_FALSE(answer.empty());
    server.send(FakeLiveServer::serverContent(
        QJsonObject{{QStringLiteral("inputTranscription"),
                     QJsonObject{{QStringLiteral("text"), QLatin1String(kVoiceRunQuestion)}}}}));
    const QByteArray answerBytes = voiceRunBytes(answer);
    const qsizetype heardBeforeAnswer = speakers.size();
    const qint64 answered = run.elapsed();
    server.sendSpeech(answerBytes);
    server.send(FakeLiveServer::serverContent(
        QJsonObject{{QStringLiteral("outputTranscription"),
                     QJsonObject{{QStringLiteral("text"), QLatin1String(kVoiceRunAnswer)}}}}));
    server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("generationComplete"), true}}));
    server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
    // The service sends faster than real time: the whole turn leaves before the test gets busy measuring.
    ASSERT_TRUE(waitUntil([&] { return !connection.socket || connection.socket->bytesToWrite() == 0; }, 10s));

    // The answer at the speakers: its loudness contour, not merely some sound.
    const auto answerEnvelope = voiceRunSpeechOnly(voiceRunEnvelope(answer, kVoiceRunPlaybackRate));
    const auto answerLength = std::chrono::milliseconds(qint64(answer.size()) * 1000 / kVoiceRunPlaybackRate);
    const VoiceRunHeard recorded = voiceRunListen([&] { return speakers.pcm().mid(heardBeforeAnswer); }, answerEnvelope,
                                                  kVoiceRunPlaybackRate, answerLength + 20s);
    const VoiceRunMatch& answerMatch = recorded.match;
    const double answerLoudest = *std::max_element(answerEnvelope.begin(), answerEnvelope.end());
    EXPECT_TRUE(answerMatch.holds()) << "the speakers did not play the model's answer: correlation "
                                     << answerMatch.whole << ", " << answerMatch.piecesFound << " of "
                                     << answerMatch.pieces << " pieces\n"
                                     << app.log().toStdString();
    EXPECT_GT(recorded.loudest, answerLoudest * 0.25) << "the answer played far too quietly";
    const qint64 heardAt = run.elapsed();

    // A tool call of the model is answered by the application's safety gate, not by a
    // placeholder: a name no handler knows is refused as such.
    server.sendToolCall(QStringLiteral("call-voice-run"), QStringLiteral("no_such_tool"), {});
    QJsonObject toolAnswer;
    ASSERT_TRUE(waitUntil(
        [&] {
            toolAnswer = connection.toolResponses(QStringLiteral("call-voice-run")).value(0);
            return !toolAnswer.isEmpty();
        },
        20s))
        << app.log().toStdString();
    const QString toolText = QString::fromUtf8(QJsonDocument(toolAnswer).toJson(QJsonDocument::Compact));
    EXPECT_FALSE(toolText.contains(QLatin1String("isn't available yet"))) << toolText.toStdString();
    EXPECT_TRUE(toolText.contains(QLatin1String("no_such_tool"))) << toolText.toStdString();
    EXPECT_NE(toolAnswer.value(QLatin1String("status")).toString(), QLatin1String("succeeded"))
        << toolText.toStdString();

    // A laptop without headphones: the microphone hears the speakers 10 dB down. A longer reply
    // plays whole, its own echo taken for no one's words.
    bool echoReplyWhole = false;
    {
        const std::optional<QString> loopback = roomHearsSpeakers(pulse, 60, QStringLiteral("-10dB"));
        ASSERT_TRUE(loopback) << "the speakers' way back into the room could not be set to -10 dB\n"
                              << pulse.log().toStdString();
        const auto reply =
            voiceRunResampled(synthesise(QString::fromLatin1(kVoiceRunLongAnswer), QStringLiteral("en-us"), 165),
                              kVoiceRunCaptureRate, kVoiceRunPlaybackRate);
        ASSERT_FALSE(reply.empty());
        const qsizetype logBefore = app.log().size();
        const qsizetype heardBeforeReply = speakers.size();
        server.sendSpeech(voiceRunBytes(reply));
        server.send(FakeLiveServer::serverContent(
            QJsonObject{{QStringLiteral("outputTranscription"),
                         QJsonObject{{QStringLiteral("text"), QLatin1String(kVoiceRunLongAnswer)}}}}));
        server.send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
        const auto replyEnvelope = voiceRunSpeechOnly(voiceRunEnvelope(reply, kVoiceRunPlaybackRate));
        const auto replyLength = std::chrono::milliseconds(qint64(reply.size()) * 1000 / kVoiceRunPlaybackRate);
        const VoiceRunHeard played = voiceRunListen([&] { return speakers.pcm().mid(heardBeforeReply); }, replyEnvelope,
                                                    kVoiceRunPlaybackRate, replyLength + 20s);
        echoReplyWhole = played.match.holds();
        EXPECT_TRUE(echoReplyWhole) << "the reply heard through the speakers at -10 dB did not play whole: "
                                    << played.match.piecesFound << " of " << played.match.pieces << " pieces\n"
                                    << app.log().mid(logBefore).toStdString();
        EXPECT_FALSE(app.log().mid(logBefore).contains(QLatin1String("accepted word-validated barge-in")))
            << app.log().mid(logBefore).toStdString();
        ASSERT_TRUE(pulse.pactl({QStringLiteral("unload-module"), *loopback}));
    }

    int stopTries = 0;
    {
        // Another application's music plays across the room: the microphone hears the speakers
        // 20 dB down and the user at full level. What is said over it is for the on-device
        // recogniser alone: a short command pauses the player, anything else is acted on by
        // nothing, and nothing of either reaches the service, neither audio nor text.
        const std::optional<QString> echo = roomHearsSpeakers(pulse, 120, QStringLiteral("-20dB"));
        ASSERT_TRUE(echo) << pulse.log().toStdString();
        MprisTestPlayer player(QDBusConnection::sessionBus(), QStringLiteral("org.mpris.MediaPlayer2.tunes"),
                               QStringLiteral("Tunes"), QStringLiteral("Playing"));
        player.items = {{QStringLiteral("/org/tunes/track/1"),
                         QStringLiteral("Evening Tune"),
                         {QStringLiteral("The Testers")},
                         QStringLiteral("Tunes"),
                         {}}};
        player.current = 0;
        ASSERT_TRUE(player.start());
        const qsizetype logBeforeTune = app.log().size();
        // Another application, not a child of this test; long enough to outlast every try on a
        // loaded machine.
        const OtherApplicationPlayback tune(tuneWithHiss(150));
        ASSERT_TRUE(tune.isStarted());
        const auto logSince = [&](qsizetype from, const QString& line) { return app.log().mid(from).contains(line); };
        // What the recogniser heard was set aside, or a loaded machine gave no final before the
        // window ran out and the user was asked to say it again.
        const auto setAside = [&](qsizetype from) {
            return logSince(from, QStringLiteral("external-media final discarded")) ||
                   logSince(from, QStringLiteral("external-media window ended before its final"));
        };
        ASSERT_TRUE(waitUntil(
            [&] { return logSince(logBeforeTune, QStringLiteral("armed speech witness for external media")); }, 20s))
            << app.log().toStdString();
        const qsizetype framesBeforeSpeech = connection.frames.size();

        // Words that are no command: the recogniser hears them, and they end there.
        const qsizetype logBeforeRemark = app.log().size();
        const auto remark = synthesise(QStringLiteral("what a lovely song"), QStringLiteral("en-us"), 160);
        ASSERT_TRUE(pulse.playInto(QStringLiteral("room"), voiceRunBytes(remark), kVoiceRunCaptureRate));
        EXPECT_TRUE(waitUntil([&] { return setAside(logBeforeRemark); }, 30s))
            << "the words said over the music were never heard and set aside\n"
            << app.log().mid(logBeforeRemark).toStdString();
        EXPECT_EQ(player.commands(), QStringList()) << "words that are no command moved the player";
        EXPECT_EQ(player.status, QStringLiteral("Playing"));

        // "Stop", said again in another voice should the first be missed, as a user would.
        const QStringList stopVoices{QStringLiteral("en-us"), QStringLiteral("en")};
        for (const QString& voice : stopVoices) {
            const qsizetype logBeforeStop = app.log().size();
            ++stopTries;
            const auto stop = synthesise(QStringLiteral("stop"), voice, 150);
            ASSERT_TRUE(pulse.playInto(QStringLiteral("room"), voiceRunBytes(stop), kVoiceRunCaptureRate));
            // Until the player pauses, or the try's words were set aside.
            waitUntil(
                [&] {
                    if (player.status == QLatin1String("Paused")) return true;
                    const QString log = app.log().mid(logBeforeStop);
                    if (log.contains(QLatin1String("external-media pause reflex accepted")))
                        return log.contains(QLatin1String("external-media pause reflex completed"));
                    return setAside(logBeforeStop);
                },
                30s);
            if (player.status == QLatin1String("Paused")) break;
            std::printf("\"stop\" over the music not acted on (try %d)\n", stopTries);
        }
        EXPECT_EQ(player.status, QStringLiteral("Paused")) << app.log().mid(logBeforeTune).toStdString();
        EXPECT_EQ(stopTries, 1) << "\"stop\" over the music was not acted on at the first try";
        EXPECT_EQ(player.commands(), QStringList{QStringLiteral("Pause")});
        // Proved by reading the player back.
        EXPECT_TRUE(waitUntil(
            [&] { return logSince(logBeforeTune, QStringLiteral("external-media pause reflex completed")); }, 20s));
        EXPECT_TRUE(logSince(logBeforeTune, QStringLiteral("verified=1")))
            << app.log().mid(logBeforeTune).toStdString();

        QStringList sent;
        for (qsizetype frame = framesBeforeSpeech; frame < connection.frames.size(); ++frame) {
            const QString kind = voiceRunFrameKind(connection.frames[frame]);
            if (kind != QLatin1String("realtimeInput.audioStreamEnd")) sent.append(kind);
        }
        EXPECT_EQ(sent, QStringList()) << "what was said over the music reached the service";
        ASSERT_TRUE(pulse.pactl({QStringLiteral("unload-module"), *echo}));
    }

    EXPECT_FALSE(app.log().contains(QLatin1String(kVoiceRunKey))) << "the key reached the log";
    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    EXPECT_EQ(app.temporaryFilesLeft().toStdString(), "") << "the recognisers' files outlived the run";

    // What the service received, by the kind of each frame.
    QMap<QString, int> kinds;
    for (const QByteArray& frame : connection.frames) {
        ++kinds[voiceRunFrameKind(frame)];
    }
    QStringList received;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        received.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    std::printf("voice run frames: %s\n", qPrintable(received.join(QStringLiteral(", "))));
    // Delays from the contours' positions: the question's speech starts after the silence before it.
    const qint64 questionDelay = (qint64(questionMatch.wholeLag) -
                                  qint64(voiceRunFirstAudible(voiceRunEnvelope(question, kVoiceRunCaptureRate)))) *
                                 10;
    const qint64 answerDelay =
        (qint64(answerMatch.wholeLag) - qint64(voiceRunFirstAudible(voiceRunEnvelope(answer, kVoiceRunPlaybackRate)))) *
        10;
    std::printf(
        "voice run: booted %lld ms, session after the wake phrase %lld ms, question %lld ms long asked at %lld ms "
        "and streamed %lld ms later (level %.0f, correlation %.2f, %d of %d pieces, %zu samples streamed), answer "
        "%lld ms long sent at %lld ms and audible %lld ms later, all heard by %lld ms (correlation %.2f, %d of %d "
        "pieces, level %.0f of %.0f), %lld frames received, a reply echoed at -10 dB played %s, the music paused "
        "after %d spoken stop(s)\n",
        qint64(booted), qint64(woke), qint64(questionLength.count()), qint64(asked), questionDelay, streamed.loudest,
        questionMatch.whole, questionMatch.piecesFound, questionMatch.pieces, streamed.samples,
        qint64(answerLength.count()), qint64(answered), answerDelay, qint64(heardAt), answerMatch.whole,
        answerMatch.piecesFound, answerMatch.pieces, recorded.loudest, answerLoudest, qint64(connection.frames.size()),
        echoReplyWhole ? "whole" : "cut off", stopTries);
}

}  // namespace
}  // namespace qm::test
