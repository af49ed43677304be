#include "Voice/Speech/LiveTranscriber.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Voice/Speech/ScriptedSpeechRecognizer.h"

namespace qm::livetranscribertests {
namespace {

using test::ScriptedSpeechRecognizer;
using namespace std::chrono_literals;

SpeechCaptureBuffer buffer(double seconds, std::int16_t amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * 16000);
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>(i % 2 ? amplitude : -amplitude);
    return SpeechCaptureBuffer::fromPcm16(std::move(samples), 16000);
}

struct Partial {
    QString text;
    bool isFinal;
    std::int64_t segment;
    bool operator==(const Partial&) const = default;
};

class LiveTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        transcriber.onPartial = [this](const QString& text, bool isFinal, std::int64_t segment) {
            partials.append({text, isFinal, segment});
        };
        transcriber.onUnavailable = [this](LiveTranscriber::Unavailability reason) { unavailable.append(reason); };
        transcriber.onRecovering = [this] { ++recovering; };
    }
    ScriptedSpeechRecognizer::Segment& segment(std::size_t index) { return *record->segments.at(index); }
    static void pump() { QCoreApplication::processEvents(); }

    ManualClock clock;
    std::shared_ptr<ScriptedSpeechRecognizer::Record> record = std::make_shared<ScriptedSpeechRecognizer::Record>();
    LiveTranscriber transcriber{ScriptedSpeechRecognizer::factory(record), clock};
    QList<Partial> partials;
    QList<LiveTranscriber::Unavailability> unavailable;
    int recovering = 0;
};

TEST_F(LiveTranscriberTest, StartRefusesWhatCannotRecogniseOnTheDevice) {
    EXPECT_FALSE(transcriber.start(QStringLiteral("xx")));
    record->onDevice = false;
    EXPECT_FALSE(transcriber.start(QString()));
    record->onDevice = true;
    record->available = false;
    EXPECT_FALSE(transcriber.start(QString()));
    EXPECT_FALSE(transcriber.isActive());
    record->available = true;
    EXPECT_TRUE(transcriber.start(QString()));
    // Every start stops first, and every stop moves the generation on.
    EXPECT_EQ(transcriber.currentSegmentIdentifier(), 5);
}

TEST_F(LiveTranscriberTest, ResultsOfTheCurrentSegmentOnlyAndFinalsBeginTheNext) {
    ASSERT_TRUE(transcriber.start(QString()));
    const std::int64_t first = *transcriber.currentSegmentIdentifier();
    segment(0).result(QStringLiteral("open the"), false);
    segment(0).result(QString(), false);
    segment(0).result(QStringLiteral("open the door"), true);
    pump();
    EXPECT_EQ(partials, (QList<Partial>{{"open the", false, first}, {"open the door", true, first}}));
    ASSERT_EQ(record->segments.size(), 2u);
    EXPECT_EQ(transcriber.currentSegmentIdentifier(), first + 1);

    // A restart skips an identifier; the abandoned segment's late results reach no one.
    transcriber.restartSegment();
    EXPECT_EQ(transcriber.currentSegmentIdentifier(), first + 3);
    segment(1).result(QStringLiteral("late"), false);
    // An empty final begins the next segment without a partial.
    segment(2).result(QString(), true);
    pump();
    EXPECT_EQ(partials.size(), 2);
    EXPECT_EQ(transcriber.currentSegmentIdentifier(), first + 4);

    transcriber.stop();
    segment(3).result(QStringLiteral("after stop"), true);
    pump();
    EXPECT_EQ(partials.size(), 2);
    EXPECT_TRUE(segment(3).cancelled);
}

TEST(LiveTranscriber, EachSegmentExpectsTheCanvasNamesAsTheyStand) {
    ManualClock clock;
    auto record = std::make_shared<ScriptedSpeechRecognizer::Record>();
    QStringList names{QStringLiteral("Lantern")};
    LiveTranscriber transcriber(ScriptedSpeechRecognizer::factory(record), clock, [&names] { return names; });
    ASSERT_TRUE(transcriber.start(QString()));
    const QStringList& first = record->segments.at(0)->options.contextualStrings;
    EXPECT_TRUE(first.contains(QStringLiteral("switch to lantern")));
    EXPECT_TRUE(first.contains(QStringLiteral("tell codex to run the tests")));
    EXPECT_FALSE(first.contains(QStringLiteral("switch to harbor")));

    names = {QStringLiteral("Harbor")};
    transcriber.restartSegment();
    const QStringList& second = record->segments.at(1)->options.contextualStrings;
    EXPECT_TRUE(second.contains(QStringLiteral("switch to harbor")));
    EXPECT_FALSE(second.contains(QStringLiteral("switch to lantern")));
    transcriber.stop();
}

// What the recogniser was unsure of, and a card's name that sounds like another card's, are
// kept as the final's words in doubt; a name alike no other is sure.
TEST(LiveTranscriber, AFinalKeepsItsWordsInDoubtAndTheNamesThatSoundLikeAnother) {
    ManualClock clock;
    auto record = std::make_shared<ScriptedSpeechRecognizer::Record>();
    QStringList names{QStringLiteral("Mira"), QStringLiteral("Myra"), QStringLiteral("Harbor")};
    LiveTranscriber transcriber(ScriptedSpeechRecognizer::factory(record), clock, [&names] { return names; });
    ASSERT_TRUE(transcriber.start(QString()));
    const struct {
        const char* label;
        QString text;
        QStringList unsure;
        QStringList inDoubt;
    } cases[] = {
        {"a name that sounds like another card's",
         QStringLiteral("Tell Mira to run the tests."),
         {},
         {QStringLiteral("mira")}},
        {"a name alike no other", QStringLiteral("Tell Harbor to run the tests."), {}, {}},
        {"an agent's name beside the cards'", QStringLiteral("Tell Codex to run the tests."), {}, {}},
        {"words the recogniser was unsure of",
         QStringLiteral("Tell Harbor to run three tests."),
         {QStringLiteral("three")},
         {QStringLiteral("three")}},
        {"both",
         QStringLiteral("Then tell Myra to run the tests."),
         {QStringLiteral("then")},
         {QStringLiteral("then"), QStringLiteral("myra")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::int64_t segment = *transcriber.currentSegmentIdentifier();
        record->segments.back()->finalUnsureOf(c.text, c.unsure);
        EXPECT_EQ(transcriber.unsureWords(segment, segment), c.inDoubt);
        QCoreApplication::processEvents();
    }
    transcriber.stop();
}

TEST_F(LiveTranscriberTest, OverMediaTheSegmentsExpectTheShortCommandsUntilTheNextRestartOrStart) {
    ASSERT_TRUE(transcriber.start(QString()));
    const QStringList requests = record->segments.at(0)->options.contextualStrings;
    transcriber.restartSegment(LiveTranscriber::Expectation::mediaCommands);
    EXPECT_EQ(segment(1).options.contextualStrings, ExternalMediaControlReflex::spokenPhrases());
    // A final begins the next segment expecting the same.
    segment(1).result(QStringLiteral("stop"), true);
    pump();
    EXPECT_EQ(segment(2).options.contextualStrings, ExternalMediaControlReflex::spokenPhrases());
    transcriber.restartSegment();
    EXPECT_EQ(segment(3).options.contextualStrings, requests);
    transcriber.restartSegment(LiveTranscriber::Expectation::mediaCommands);
    ASSERT_TRUE(transcriber.start(QString()));
    EXPECT_EQ(record->segments.back()->options.contextualStrings, requests);
    EXPECT_EQ(transcriber.expectation(), LiveTranscriber::Expectation::requests);
}

TEST_F(LiveTranscriberTest, QuietAfterWordsClosesTheSegment) {
    ASSERT_TRUE(transcriber.start(QString()));
    // Quiet before any words never closes.
    for (int i = 0; i < 20; ++i) transcriber.append(buffer(0.1, 10));
    EXPECT_FALSE(transcriber.quietClosedSegment());
    segment(0).result(QStringLiteral("hello"), false);
    for (int i = 0; i < 11; ++i) transcriber.append(buffer(0.1, 10));
    transcriber.append(buffer(0.1, 3000));  // loud: the count starts again
    for (int i = 0; i < 11; ++i) transcriber.append(buffer(0.1, 10));
    EXPECT_FALSE(transcriber.quietClosedSegment());
    // Too long or without samples: no change.
    transcriber.append(buffer(0.6, 10));
    SpeechCaptureBuffer empty;
    empty.frameCount = 1600;
    empty.sampleRate = 16000;
    empty.channelCount = 1;
    transcriber.append(empty);
    EXPECT_FALSE(transcriber.quietClosedSegment());
    const auto open = transcriber.currentSegmentIdentifier();
    transcriber.append(buffer(0.1, 10));
    EXPECT_EQ(transcriber.quietClosedSegment(), open);
    EXPECT_TRUE(segment(0).ended);
    const auto framesAtClose = segment(0).appendedFrames;
    transcriber.append(buffer(0.1, 3000));
    EXPECT_EQ(segment(0).appendedFrames, framesAtClose);
    EXPECT_FALSE(transcriber.currentSegmentIdentifier());
    EXPECT_FALSE(transcriber.finalizeCurrentSegment());
}

// A noise with no words in it, then quiet: its segment closes as one with words does, its
// empty final reaches no one, and what the user said while that final was due begins the next.
TEST_F(LiveTranscriberTest, ANoiseThatStoppedClosesItsSegmentAndWhatCameMeanwhileBeginsTheNext) {
    ASSERT_TRUE(transcriber.start(QString()));
    for (int i = 0; i < 20; ++i) transcriber.append(buffer(0.1, 3000));
    for (int i = 0; i < 11; ++i) transcriber.append(buffer(0.1, 10));
    EXPECT_FALSE(transcriber.quietClosedSegment());
    const auto open = transcriber.currentSegmentIdentifier();
    transcriber.append(buffer(0.1, 10));
    EXPECT_EQ(transcriber.quietClosedSegment(), open);
    EXPECT_TRUE(segment(0).ended);
    const auto framesAtClose = segment(0).appendedFrames;
    transcriber.append(buffer(0.1, 10));
    transcriber.append(buffer(0.1, 3000));
    EXPECT_EQ(segment(0).appendedFrames, framesAtClose);
    segment(0).result(QString(), true);
    pump();
    ASSERT_EQ(record->segments.size(), 2u);
    EXPECT_EQ(segment(1).appendedFrames, 2 * 1600);
    EXPECT_TRUE(partials.isEmpty());
}

// A voice that never pauses: each segment ends once it took the bound, through either way
// in (the quiet endpoint's or the open request's), gives its final, and the next begins with
// the speech that came meanwhile, so nothing is lost and no segment grows past the bound.
TEST_F(LiveTranscriberTest, AnUnbrokenUtteranceEndsAtTheBoundAndTheNextSegmentTakesWhatFollowed) {
    const std::int64_t tenth = 1600;
    const std::int64_t bound = std::int64_t(LiveTranscriber::maximumSegmentSeconds * 10) * tenth;
    for (const bool openRequest : {false, true}) {
        SCOPED_TRACE(openRequest ? "to the open request" : "through the quiet endpoint");
        record->segments.clear();
        ASSERT_TRUE(transcriber.start(QString()));
        const auto feed = [&](int tenths) {
            for (int i = 0; i < tenths; ++i) {
                if (openRequest)
                    (void)transcriber.appendToOpenRequest(buffer(0.1, 3000));
                else
                    transcriber.append(buffer(0.1, 3000));
            }
        };
        segment(0).result(QStringLiteral("and then"), false);
        feed(int(LiveTranscriber::maximumSegmentSeconds * 10) - 1);
        EXPECT_FALSE(segment(0).ended);
        feed(1);
        EXPECT_TRUE(segment(0).ended);
        EXPECT_EQ(segment(0).appendedFrames, bound);
        EXPECT_FALSE(transcriber.currentSegmentIdentifier());
        // Speech goes on while the final is on its way: the open request takes none of it,
        // the endpoint's way holds it for the next segment.
        feed(4);
        EXPECT_EQ(segment(0).appendedFrames, bound);
        segment(0).result(QStringLiteral("and then it went on"), true);
        pump();
        ASSERT_EQ(record->segments.size(), 2u);
        EXPECT_EQ(segment(1).appendedFrames, openRequest ? 0 : 4 * tenth);
        EXPECT_TRUE(transcriber.currentSegmentIdentifier());
        feed(int(LiveTranscriber::maximumSegmentSeconds * 10) - (openRequest ? 0 : 4));
        EXPECT_TRUE(segment(1).ended);
        EXPECT_EQ(segment(1).appendedFrames, bound);
        EXPECT_TRUE(partials.last().isFinal);
        transcriber.stop();
        partials.clear();
    }
}

// Quiet for long before the user speaks (they paused, or waited for an answer): a segment that
// heard neither words nor a sound is begun afresh now and then, so the request lands whole in
// a segment of its own instead of being cut by the bound of one that began long before it.
TEST_F(LiveTranscriberTest, ARequestAfterALongQuietLandsWholeInOneSegment) {
    const std::int64_t tenth = 1600;
    for (const int quietTenths : {20, 400}) {
        SCOPED_TRACE(quietTenths);
        record->segments.clear();
        ASSERT_TRUE(transcriber.start(QString()));
        for (int i = 0; i < quietTenths; ++i) transcriber.append(buffer(0.1, 0));
        const std::size_t before = record->segments.size();
        ASSERT_GE(before, 1u);
        const std::int64_t quietFrames = segment(before - 1).appendedFrames;
        for (int i = 0; i < 50; ++i) transcriber.append(buffer(0.1, 3000));
        ASSERT_EQ(record->segments.size(), before);
        const ScriptedSpeechRecognizer::Segment& spoken = segment(before - 1);
        EXPECT_FALSE(spoken.ended);
        EXPECT_FALSE(spoken.cancelled);
        EXPECT_EQ(spoken.appendedFrames, quietFrames + 50 * tenth);
        EXPECT_LE(double(quietFrames) / 16000, 10.0);
        // The quiet ones gave nothing, and were asked for nothing.
        for (std::size_t i = 0; i + 1 < before; ++i) {
            EXPECT_TRUE(segment(i).cancelled);
            EXPECT_FALSE(segment(i).ended);
        }
        EXPECT_EQ(before > 1, quietTenths > 100);
        EXPECT_TRUE(partials.isEmpty());
        transcriber.stop();
    }
}

TEST_F(LiveTranscriberTest, ShortFailuresBackOffThenGiveUp) {
    ASSERT_TRUE(transcriber.start(QString()));
    const std::chrono::milliseconds delays[] = {500ms, 1000ms, 2000ms};
    for (std::size_t i = 0; i < 3; ++i) {
        segment(i).fail(QStringLiteral("network glitch"));
        pump();
        EXPECT_EQ(recovering, static_cast<int>(i) + 1);
        clock.advance(delays[i] - 1ms);
        EXPECT_EQ(record->segments.size(), i + 1);
        clock.advance(1ms);
        ASSERT_EQ(record->segments.size(), i + 2);
    }
    segment(3).fail(QStringLiteral("network glitch"));
    pump();
    EXPECT_EQ(unavailable, QList{LiveTranscriber::Unavailability::recognizerUnavailable});
    EXPECT_FALSE(transcriber.isActive());
}

TEST_F(LiveTranscriberTest, DisabledDictationStopsAtOnce) {
    ASSERT_TRUE(transcriber.start(QString()));
    segment(0).fail(QStringLiteral("Siri and Dictation are disabled"));
    pump();
    EXPECT_EQ(unavailable, QList{LiveTranscriber::Unavailability::systemSpeechDisabled});
    EXPECT_EQ(recovering, 0);
}

TEST_F(LiveTranscriberTest, SilenceIsRetriedWithoutLimit) {
    ASSERT_TRUE(transcriber.start(QString()));
    for (std::size_t i = 0; i < 6; ++i) {
        segment(i).fail(QStringLiteral("No speech detected"));
        pump();
        clock.advance(500ms);
    }
    EXPECT_TRUE(unavailable.isEmpty());
    EXPECT_EQ(record->segments.size(), 7u);
}

TEST(LiveTranscriberLevel, LoudestChannelRms) {
    SpeechCaptureBuffer stereo;
    stereo.frameCount = 2;
    stereo.sampleRate = 16000;
    stereo.channelCount = 2;
    stereo.floatChannels = {{0.5f, -0.5f}, {0.1f, 0.1f}};
    EXPECT_DOUBLE_EQ(LiveTranscriber::level(stereo), 0.5);
    stereo.floatChannels.clear();
    EXPECT_TRUE(std::isinf(LiveTranscriber::level(stereo)));
}

}  // namespace
}  // namespace qm::livetranscribertests
