#include "Voice/Session/RemoteVoiceRelay.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/SimulatedAudioBackend.h"
#include "Voice/Audio/AudioPipeline.h"

namespace qm::remotevoicerelaytests {
namespace {

class RemoteVoiceRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend.currentRoute = AudioRoute{"mic", "headset", true};
        ASSERT_TRUE(pipeline.start(false));
        player = backend.openStream(true);
        ASSERT_TRUE(player.has_value());
    }

    double playerVolume() const { return backend.streams().at(*player).volume; }

    RemoteVoiceRoute recordingRoute() {
        return {[this](const QByteArray& chunk) { heard.append(QString::fromLatin1(chunk)); },
                [this] { heard.append(QStringLiteral("interrupted")); },
                [this] {
                    // The route is told last: by then it is closed and the speakers are back.
                    heard.append(QStringLiteral("ended %1 volume=%2")
                                     .arg(relay.isOpen() ? QStringLiteral("open") : QStringLiteral("closed"))
                                     .arg(playerVolume()));
                }};
    }

    ManualClock clock;
    SimulatedAudioBackend backend;
    AudioPipeline pipeline{backend, clock};
    RemoteVoiceRelay relay{pipeline};
    std::optional<AudioStreamId> player;
    QStringList heard;
};

TEST_F(RemoteVoiceRelayTest, ThePhoneHearsTheAssistantOnlyWhileItsRouteIsOpen) {
    relay.forwardAudio("before");
    relay.open(recordingRoute());
    EXPECT_TRUE(relay.isOpen());
    EXPECT_EQ(playerVolume(), 0.0);
    relay.forwardAudio("chunk");
    relay.speechInterrupted();
    relay.close();
    relay.close();
    relay.forwardAudio("after");
    relay.speechInterrupted();
    EXPECT_EQ(heard, (QStringList{"chunk", "interrupted", "ended closed volume=1"}));
    EXPECT_FALSE(relay.isOpen());
}

TEST_F(RemoteVoiceRelayTest, ARouteWithoutHandlersIsCarriedAndClosedQuietly) {
    relay.open({});
    relay.forwardAudio("chunk");
    relay.speechInterrupted();
    EXPECT_EQ(playerVolume(), 0.0);
    relay.close();
    EXPECT_EQ(playerVolume(), 1.0);
    EXPECT_TRUE(heard.isEmpty());
}

}  // namespace
}  // namespace qm::remotevoicerelaytests
