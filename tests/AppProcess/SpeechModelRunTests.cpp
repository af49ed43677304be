// The real application with a speech model of the user's whose tokenizer gives an id no
// vocabulary reaches: voice starts, the model is refused as it loads, and the application
// stays up and keeps its session (the old loader ended it on SIGABRT a few seconds in).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Support/TinyWhisperModel.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kSpeechModelRunKey[] = "AIzaSpeechModelRunKey00000000000000000";

using SpeechModelRunTest = DesktopRunTest;

TEST_F(SpeechModelRunTest, AHostileModelOfTheUsersIsRefusedAsVoiceStartsAndTheApplicationStaysUp) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kSpeechModelRunKey)));
    const QString model = home.filePath(QStringLiteral("hostile-model"));
    writeTinyWhisperModel(model, [](const QString& file, QJsonObject& json) {
        if (file != QLatin1String("tokenizer.json")) return;
        QJsonObject tokens = json.value("model").toObject();
        QJsonObject vocab = tokens.value("vocab").toObject();
        vocab.insert(QStringLiteral("z"), 2'000'000'000);
        tokens.insert(QStringLiteral("vocab"), vocab);
        json.insert(QStringLiteral("model"), tokens);
    });
    {
        QSettingsUserDefaults defaults(home.filePath(QStringLiteral("config/Quillmere/Quillmere.conf")));
        defaults.set(QStringLiteral("speechModelFolder"), model);
    }

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    const std::optional<QPoint> microphone = waitForPill();
    ASSERT_TRUE(microphone.has_value()) << app.log().toStdString();
    ASSERT_TRUE(click(*microphone));
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("whisper unavailable problem=The model file tokenizer.json gives a "
                                              "token id beyond any vocabulary's."),
                               60s))
        << app.log().toStdString();
    // Still there after the load, with its session: a short request typed goes to the service.
    ASSERT_TRUE(typeRequest(QStringLiteral("what time is it")));
    const FakeLiveServer::Connection& voice = *server.connections().front();
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::any_of(voice.frames.cbegin(), voice.frames.cend(),
                               [](const QByteArray& frame) { return frame.contains("what time is it"); });
        },
        30s))
        << app.log().toStdString();
    EXPECT_TRUE(app.isRunning()) << app.log().toStdString();
    // The user's folder is not named in the log, only the file.
    EXPECT_FALSE(app.log().contains(model));
}

}  // namespace
}  // namespace qm::test
