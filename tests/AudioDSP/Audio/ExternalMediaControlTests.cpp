#include "AudioDSP/Audio/ExternalMediaControl.h"

#include <gtest/gtest.h>

namespace qm::externalmediacontroltests {
namespace {

TEST(ExternalMediaControlReflex, RecognisesShortStopCommandsOnly) {
    struct Case {
        const char* text;
        bool pauses;
    };
    const Case cases[] = {
        {"Stop!", true},
        {"please stop the music", true},
        {"stop the song please", true},
        {"don't stop", false},
        {"stop stop stop stop stop stop stop stop", false},
        {"stop stop stop stop stop stop stop", true},
        {"rok do", true},
        {"band karo gaana", true},
        {"rok", false},
        {"band", false},
        {"do rok", false},
        {"Róko!", true},
        {"ROKO", true},
        {"بند کرو", true},
        {"روکو", true},
        {"روک دو", true},
        {"میوزک روکو", true},
        {"اسپاٹیفائی بند کرو", true},
        {"گانا", false},
        {"music", false},
        {"the song", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExternalMediaControlReflex::action(QString::fromUtf8(c.text)).has_value(), c.pauses) << c.text;
}

// The recogniser over media is told to expect these: a phrase the reflex would not take
// would pull what is heard toward words that act on nothing.
TEST(ExternalMediaControlReflex, EveryPhraseTheRecogniserExpectsIsACommandItTakes) {
    const QStringList phrases = ExternalMediaControlReflex::spokenPhrases();
    EXPECT_TRUE(phrases.contains(QStringLiteral("stop")));
    EXPECT_TRUE(phrases.contains(QStringLiteral("pause the music")));
    for (const QString& phrase : phrases)
        EXPECT_EQ(ExternalMediaControlReflex::action(phrase), ExternalMediaControlReflex::Action::pause)
            << phrase.toStdString();
}

TEST(ExternalMediaSpeechEndpoint, FiresOnceAtTheFirstQuietMomentAfterSpeech) {
    ExternalMediaSpeechEndpoint endpoint;
    EXPECT_FALSE(endpoint.observe(1, 9.0, false));
    EXPECT_FALSE(endpoint.observe(1, 10.0, true));
    EXPECT_FALSE(endpoint.observe(1, 10.5, false));
    EXPECT_TRUE(endpoint.observe(1, 10.7, false));
    EXPECT_TRUE(endpoint.awaitingFinal());
    EXPECT_FALSE(endpoint.observe(1, 11.5, false));
    EXPECT_FALSE(endpoint.observe(1, 12.0, true));
    // A new token restarts; quiet without speech never fires.
    EXPECT_FALSE(endpoint.observe(2, 20.0, false));
    EXPECT_FALSE(endpoint.observe(2, 30.0, false));
    EXPECT_FALSE(endpoint.awaitingFinal());
}

TEST(ExternalMediaSpeechProbePolicy, WitnessAndAdmission) {
    using namespace ExternalMediaSpeechProbePolicy;
    EXPECT_TRUE(requiresAppleWitness(true, false, true, false, true, true));
    EXPECT_FALSE(requiresAppleWitness(true, true, true, false, true, true));
    EXPECT_FALSE(requiresAppleWitness(true, false, true, true, true, true));
    for (const bool needed : {false, true})
        for (const bool witness : {false, true})
            EXPECT_NE(shouldMuteInput(needed, witness), admitsMicrophoneAudio(needed, witness));
    EXPECT_TRUE(shouldMuteInput(true, false));
    EXPECT_EQ(extendedDeadline(10, 10.4, true), 11.5);
    EXPECT_EQ(extendedDeadline(10, 12, true), 12);
    EXPECT_EQ(extendedDeadline(10, 9, true), 9);
    EXPECT_EQ(extendedDeadline(10, 10.4, false), 10.4);
}

}  // namespace
}  // namespace qm::externalmediacontroltests
