#include "AudioDSP/Audio/AssistantCaptionTimeline.h"

#include <gtest/gtest.h>

#include "Foundation/Text/UnicodeText.h"

namespace qm::assistantcaptiontimelinetests {
namespace {

AssistantCaptionTimeline timeline() {
    return AssistantCaptionTimeline({.sampleRate = 24000, .wordsPerSecond = 3.0, .maxCharacters = 8192});
}

double weight(const char* text) {
    return AssistantCaptionTimeline::totalRevealWeight(UnicodeText::characters(QString::fromUtf8(text)));
}

TEST(AssistantCaptionTimeline, EpochsOnlyMoveForward) {
    auto caption = timeline();
    EXPECT_TRUE(caption.begin(7));
    EXPECT_TRUE(caption.appendTranscript(QStringLiteral("Hi"), 7));
    EXPECT_FALSE(caption.begin(5));
    EXPECT_EQ(caption.canonicalText(), QStringLiteral("Hi"));
    EXPECT_FALSE(caption.appendTranscript(QStringLiteral("x"), 5));
    EXPECT_TRUE(caption.begin(8));
    EXPECT_TRUE(caption.canonicalText().isEmpty());
}

TEST(AssistantCaptionTimeline, RevealFollowsPlayedAudio) {
    auto caption = timeline();
    caption.begin(1);
    caption.appendTranscript(QStringLiteral("Hello, world."), 1);
    caption.scheduleAudio(48000, 1);
    EXPECT_TRUE(caption.visibleText().isEmpty());
    caption.presentAudio(8000, 1);  // credit 1.0
    EXPECT_EQ(caption.visibleText(), QStringLiteral("Hello"));
    caption.presentAudio(16000, 1);  // credit 3.0 covers 2.52
    EXPECT_EQ(caption.visibleText(), QStringLiteral("Hello, world."));
}

TEST(AssistantCaptionTimeline, CompletedAnswersFinishWithTheirAudio) {
    auto caption = timeline();
    caption.begin(1);
    caption.appendTranscript(QStringLiteral("one two three four"), 1);
    caption.scheduleAudio(48000, 1);
    caption.presentAudio(12000, 1);
    caption.markGenerationComplete(1);
    caption.presentAudio(1, 1);  // a quarter of the weight of four words: one word
    EXPECT_EQ(caption.visibleText(), QStringLiteral("one"));
    EXPECT_FALSE(timeline().markPlaybackDrained(1));
    EXPECT_TRUE(caption.markPlaybackDrained(1));
    EXPECT_EQ(caption.visibleText(), QStringLiteral("one two three four"));
    EXPECT_EQ(caption.presentedFrames(), 48000);
    // Text still arrives after the drain.
    EXPECT_TRUE(caption.appendTranscript(QStringLiteral("!"), 1));
}

TEST(AssistantCaptionTimeline, InterruptionFreezesTheCaption) {
    auto caption = timeline();
    caption.begin(3);
    caption.appendTranscript(QStringLiteral("Sure, the"), 3);
    caption.scheduleAudio(24000, 3);
    caption.presentAudio(8000, 3);
    const QString frozen = caption.visibleText();
    EXPECT_TRUE(caption.interrupt(3));
    EXPECT_FALSE(caption.appendTranscript(QStringLiteral(" answer"), 3));
    EXPECT_FALSE(caption.presentAudio(16000, 3));
    EXPECT_FALSE(caption.markPlaybackDrained(3));
    EXPECT_EQ(caption.visibleText(), frozen);
}

TEST(AssistantCaptionTimeline, TheCaptionIsCappedInCharacters) {
    AssistantCaptionTimeline caption({.sampleRate = 24000, .wordsPerSecond = 3.0, .maxCharacters = 5});
    caption.begin(1);
    EXPECT_TRUE(caption.appendTranscript(QStringLiteral("abc"), 1));
    EXPECT_TRUE(caption.appendTranscript(QStringLiteral("d\U0001F600ef"), 1));
    EXPECT_EQ(caption.canonicalText(), QStringLiteral("abcd\U0001F600"));
    EXPECT_FALSE(caption.appendTranscript(QStringLiteral("g"), 1));
}

TEST(AssistantCaptionTimeline, RevealWeights) {
    EXPECT_DOUBLE_EQ(weight("Hello, world."), 2.52);
    EXPECT_DOUBLE_EQ(weight("don't"), 1.0);
    EXPECT_DOUBLE_EQ(weight("state-of-the-art"), 1.0);
    EXPECT_DOUBLE_EQ(weight("rock - roll"), 2.08);
    EXPECT_DOUBLE_EQ(weight("\"a\""), 1.16);
    EXPECT_DOUBLE_EQ(weight("\U0001F600"), 0.8);
    EXPECT_DOUBLE_EQ(weight(""), 0.0);
    // Trailing white space comes only with the next unit.
    const QStringList characters = UnicodeText::characters(QStringLiteral("one two"));
    EXPECT_EQ(AssistantCaptionTimeline::revealCharacterCount(characters, 1.0), 3);
    EXPECT_EQ(AssistantCaptionTimeline::revealCharacterCount(characters, 0.0), 0);
}

TEST(AssistantTranscriptIngressGate, HoldsFragmentsUntilNewAudio) {
    AssistantTranscriptIngressGate gate(8192);
    EXPECT_TRUE(gate.isAwaitingNewAssistantAudio());
    gate.markInterrupted();
    EXPECT_TRUE(gate.ingestTranscript(QStringLiteral("Sure, the"), false).isEmpty());
    EXPECT_EQ(gate.ingestTranscript(QStringLiteral("with audio"), true), QStringList{QStringLiteral("with audio")});
    EXPECT_EQ(gate.markAssistantAudioStarted(), QStringList{QStringLiteral("Sure, the")});
    EXPECT_EQ(gate.ingestTranscript(QStringLiteral("next"), false), QStringList{QStringLiteral("next")});
    EXPECT_FALSE(AssistantTranscriptIngressGate::allowsTranscriptEvent(false, true));
    EXPECT_TRUE(AssistantTranscriptIngressGate::allowsTranscriptEvent(false, false));

    AssistantTranscriptIngressGate small(4);
    small.ingestTranscript(QStringLiteral("abc"), false);
    small.ingestTranscript(QStringLiteral("def"), false);
    small.ingestTranscript(QStringLiteral("ghi"), false);
    EXPECT_EQ(small.markAssistantAudioStarted(), (QStringList{QStringLiteral("abc"), QStringLiteral("d")}));
    small.markUserBoundary();
    EXPECT_TRUE(small.markAssistantAudioStarted().isEmpty());
}

}  // namespace
}  // namespace qm::assistantcaptiontimelinetests
