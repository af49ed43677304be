#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"

#include <cmath>
#include <future>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QStandardPaths>

#include "Foundation/Runtime/Clock.h"
#include "Support/TestSupport.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"

namespace qm::pocketsphinxspeechrecognizertests {
namespace {

using namespace std::chrono_literals;

// Runs one segment over the audio and says whether the wake keyword fired.
bool wakes(PocketsphinxSpeechRecognizer& recognizer, const std::vector<std::int16_t>& pcm) {
    auto fired = std::make_shared<std::promise<bool>>();
    auto future = fired->get_future();
    auto once = std::make_shared<std::once_flag>();
    auto segment = recognizer.begin(
        {}, [fired, once](std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError> error) {
            std::call_once(*once, [&] { fired->set_value(result && !result->text.isEmpty() && !error); });
        });
    for (std::size_t offset = 0; offset < pcm.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, pcm.size() - offset);
        segment->append(SpeechCaptureBuffer::fromPcm16({pcm.begin() + offset, pcm.begin() + offset + count}, 16000));
    }
    segment->endAudio();
    if (future.wait_for(30s) != std::future_status::ready) return false;
    const bool result = future.get();
    segment->cancel();
    return result;
}

TEST(PocketsphinxSpeechRecognizer, SpotsTheWakePhraseInSynthesisedSpeechAndNothingElse) {
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_FAIL() << "espeak-ng is not installed (scripts/bootstrap installs it)";
    PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::wakePhrase());
    ASSERT_TRUE(recognizer.isAvailable());

    int detected = 0;
    QStringList missed;
    for (const test::SynthesisedPhrase& phrase : test::wakePhraseRecordings()) {
        if (wakes(recognizer, phrase.pcm)) {
            ++detected;
        } else {
            missed.append(phrase.label);
        }
    }
    QStringList falseWakes;
    for (const test::SynthesisedPhrase& phrase : test::otherPhraseRecordings())
        if (wakes(recognizer, phrase.pcm)) falseWakes.append(phrase.label);

    std::printf("wake phrase: %d of %d detected (missed: %s); false wakes: %lld of 50 (%s)\n", detected,
                static_cast<int>(test::wakePhraseRecordings().size()), qPrintable(missed.join(", ")),
                static_cast<long long>(falseWakes.size()), qPrintable(falseWakes.join(", ")));
    EXPECT_TRUE(falseWakes.isEmpty()) << falseWakes.join(", ").toStdString();
    EXPECT_GE(detected, 6);
}

// The transcriber keeps each segment's audio, and a transcript from elsewhere stands only
// where the recogniser finds every one of its words in it.
TEST(PocketsphinxSpeechRecognizer, AnOutsideTranscriptIsCheckedAgainstTheSegmentsOwnAudio) {
    if (QStandardPaths::findExecutable(QStringLiteral("flite")).isEmpty())
        GTEST_FAIL() << "flite is not installed (scripts/bootstrap installs it)";
    const std::vector<std::int16_t> pcm =
        test::synthesiseWithFlite(QStringLiteral("tell codex to run the tests"), QStringLiteral("slt"), 1.0);
    ASSERT_FALSE(pcm.empty());
    LiveTranscriber transcriber(PocketsphinxSpeechRecognizer::factory(PocketsphinxSpeechRecognizer::dictation()),
                                Clock::system(), [] {
                                    return QStringList{QStringLiteral("Codex"), QStringLiteral("Nova")};
                                });
    std::optional<std::int64_t> heardIn;
    QString heard;
    transcriber.onPartial = [&](const QString& text, bool isFinal, std::int64_t segment) {
        if (isFinal && !heardIn) {
            heardIn = segment;
            heard = text;
        }
    };
    ASSERT_TRUE(transcriber.start(QString()));
    const std::optional<std::int64_t> segment = transcriber.currentSegmentIdentifier();
    ASSERT_TRUE(segment);
    for (std::size_t offset = 0; offset < pcm.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, pcm.size() - offset);
        transcriber.append(SpeechCaptureBuffer::fromPcm16({pcm.begin() + offset, pcm.begin() + offset + count}, 16000));
    }
    transcriber.finalizeCurrentSegment();
    ASSERT_TRUE(test::waitUntil([&] { return heardIn.has_value(); }, 60s));
    EXPECT_EQ(*heardIn, *segment);

    const auto aligns = [&](const QString& text, std::int64_t from, std::int64_t to) {
        std::optional<TranscriptAlignment> verdict;
        QCoro::Task<> checking = [](LiveTranscriber& into, std::optional<TranscriptAlignment>& answer,
                                    std::int64_t first, std::int64_t last, QString said,
                                    QString local) -> QCoro::Task<> {
            answer = co_await into.checkTranscript(first, last, std::move(said), std::move(local));
        }(transcriber, verdict, from, to, text, heard);
        EXPECT_TRUE(test::waitUntil([&] { return verdict.has_value(); }, 60s)) << text.toStdString();
        if (verdict) std::printf("\"%s\" fits the audio as \"%s\"\n", qPrintable(text), qPrintable(verdict->heard));
        return verdict && verdict->aligned;
    };
    EXPECT_TRUE(aligns(QStringLiteral("Tell Codex to run the tests."), *segment, *segment)) << heard.toStdString();
    for (const char* changed : {"tell nova to run the tests", "don't tell codex to run the tests",
                                "tell codex to run the tests and delete the repo", "tell codex to stop the tests"})
        EXPECT_FALSE(aligns(QString::fromLatin1(changed), *segment, *segment)) << changed;
    // Audio it never heard vouches for nothing.
    EXPECT_FALSE(aligns(QStringLiteral("tell codex to run the tests"), *segment + 1, *segment + 5));
}

// The memory this process holds, in kilobytes.
long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Speech that never pauses for two and a half bounds' worth: the recogniser hears it in
// segments of at most the bound, each with its own final words, instead of holding it all
// as one utterance that never ends.
TEST(PocketsphinxSpeechRecognizer, AnUnbrokenUtteranceIsHeardInSegmentsOfAtMostTheBound) {
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_FAIL() << "espeak-ng is not installed (scripts/bootstrap installs it)";
    // No punctuation, so no pause longer than a breath between words.
    const QString sentence = QStringLiteral(
        "the quick brown fox jumps over the lazy dog while the busy people keep on talking about the weather "
        "and the trains and the long list of things they still have to do before the end of the week ");
    QString text;
    for (int i = 0; i < 9; ++i) text += sentence;
    const std::vector<std::int16_t> pcm = test::synthesise(text, QStringLiteral("en-us"), 175);
    const double seconds = double(pcm.size()) / 16000;
    ASSERT_GT(seconds, 2.5 * LiveTranscriber::maximumSegmentSeconds);

    LiveTranscriber transcriber(PocketsphinxSpeechRecognizer::factory(PocketsphinxSpeechRecognizer::dictation()),
                                Clock::system());
    QStringList finals;
    transcriber.onPartial = [&](const QString& words, bool isFinal, std::int64_t) {
        if (isFinal) finals.append(words);
    };
    ASSERT_TRUE(transcriber.start(QString()));
    const long before = residentKilobytes();
    long most = before;
    QElapsedTimer decoding;
    decoding.start();
    for (std::size_t offset = 0; offset < pcm.size(); offset += 1600) {
        // As a microphone gives it: the next tenth of a second once there is a segment to take it.
        ASSERT_TRUE(test::waitUntil([&] { return transcriber.currentSegmentIdentifier().has_value(); }, 60s));
        const std::size_t count = std::min<std::size_t>(1600, pcm.size() - offset);
        transcriber.append(SpeechCaptureBuffer::fromPcm16({pcm.begin() + offset, pcm.begin() + offset + count}, 16000));
        if (offset % (16000 * 5) == 0) most = std::max(most, residentKilobytes());
    }
    const qsizetype heardWhileSpeaking = finals.size();
    transcriber.finalizeCurrentSegment();
    ASSERT_TRUE(test::waitUntil([&] { return finals.size() > heardWhileSpeaking; }, 120s));
    std::printf("%.0f s of unbroken speech: %lld finals while it went on, %.1f s to decode, memory %ld MB -> %ld MB\n",
                seconds, qlonglong(heardWhileSpeaking), decoding.elapsed() / 1000.0, before / 1024, most / 1024);
    // The first segment's start may be lost (its words then stand for nothing); the others are heard.
    EXPECT_GE(heardWhileSpeaking, 2);
    EXPECT_GE(finals.size() - finals.count(QString()), 2);
    for (const QString& words : finals) {
        // At most the bound's worth: 175 words a minute, twice over for the recogniser's splits.
        EXPECT_LE(words.split(u' ', Qt::SkipEmptyParts).size(), 2 * 175 * LiveTranscriber::maximumSegmentSeconds / 60)
            << words.toStdString();
    }
    transcriber.stop();
}

// Descriptors of this process open on /dev/null.
int openedNullDevices() {
    int count = 0;
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System))
        if (entry.symLinkTarget() == QLatin1String("/dev/null")) ++count;
    return count;
}

// Decoders share the library's one log: several starting on their threads at once, as the
// wake phrase's, dictation's and a transcript check's do, each answer, and none holds a log.
TEST(PocketsphinxSpeechRecognizer, DecodersStartingTogetherShareNoLogFile) {
    const int before = openedNullDevices();
    const std::vector<std::int16_t> quiet(8000, 0);
    for (int round = 0; round < 3; ++round) {
        PocketsphinxSpeechRecognizer wake(PocketsphinxSpeechRecognizer::wakePhrase());
        PocketsphinxSpeechRecognizer dictation(PocketsphinxSpeechRecognizer::dictation());
        PocketsphinxSpeechRecognizer checking(PocketsphinxSpeechRecognizer::dictation());
        QFuture<TranscriptAlignment> check = checking.align(quiet, QStringLiteral("run the tests"));
        auto heard = std::async(std::launch::async, [&] { return wakes(dictation, quiet); });
        EXPECT_FALSE(wakes(wake, quiet));
        EXPECT_EQ(heard.wait_for(60s), std::future_status::ready);
        EXPECT_TRUE(test::waitUntil([&] { return check.isFinished(); }, 60s));
        if (check.isFinished()) {
            EXPECT_FALSE(check.result().aligned);
        }
    }
    EXPECT_EQ(openedNullDevices(), before) << "a decoder kept a log file open";
}

TEST(PocketsphinxSpeechRecognizer, OnlyUsEnglishIsOffered) {
    const auto factory = PocketsphinxSpeechRecognizer::factory(PocketsphinxSpeechRecognizer::dictation());
    EXPECT_NE(factory(QString()), nullptr);
    EXPECT_NE(factory(QStringLiteral("en-US")), nullptr);
    EXPECT_EQ(factory(QStringLiteral("de-DE")), nullptr);
}

}  // namespace
}  // namespace qm::pocketsphinxspeechrecognizertests

namespace qm::pocketsphinxspeechrecognizertests {
namespace {

// Not run by default: prints how each pronunciation of the wake phrase does at each
// threshold over the synthesised set, which is how the shipped table was chosen.
// testVoice --gtest_also_run_disabled_tests --gtest_filter='*WakePhraseSweep*'
TEST(PocketsphinxSpeechRecognizer, DISABLED_WakePhraseSweep) {
    const QStringList pronunciations{"HH EY K W IH L M IH R",      "HH EY K UW Y OW L IY UW", "EY K UW W IY OW L IY UW",
                                     "HH EY K UW W IY OW L IY UW", "HH EY K UW W IY L ER",    "HH EY K W IY L M IY ER"};
    for (const QString& pronunciation : pronunciations) {
        for (int exponent = 10; exponent <= 50; exponent += 5) {
            PocketsphinxSpeechRecognizer::Configuration configuration;
            configuration.keywordText = QStringLiteral("hey quillmere");
            configuration.keywords = {{QStringLiteral("heyquillmere"), pronunciation, std::pow(10.0, -exponent)}};
            PocketsphinxSpeechRecognizer recognizer(configuration);
            int detected = 0;
            for (const test::SynthesisedPhrase& phrase : test::wakePhraseRecordings())
                detected += wakes(recognizer, phrase.pcm) ? 1 : 0;
            QStringList falseWakes;
            for (const test::SynthesisedPhrase& phrase : test::otherPhraseRecordings())
                if (wakes(recognizer, phrase.pcm)) falseWakes.append(phrase.label);
            std::printf("%-28s 1e-%d: detected %2d/18, false %lld/50 %s\n", qPrintable(pronunciation), exponent,
                        detected, static_cast<long long>(falseWakes.size()), qPrintable(falseWakes.join(", ")));
        }
    }
}

}  // namespace
}  // namespace qm::pocketsphinxspeechrecognizertests
