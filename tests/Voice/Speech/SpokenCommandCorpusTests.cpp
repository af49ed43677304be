#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include <QMap>
#include <QStandardPaths>

#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"
#include "Voice/Speech/SpokenCommandCorpus.h"
#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"

namespace qm::spokencommandcorpustests {
namespace {

using namespace std::chrono_literals;
using test::CorpusCommand;
using test::CorpusRecording;

// The first final the recogniser gives for the audio, as the transcriber would see it.
QString recognise(PocketsphinxSpeechRecognizer& recognizer, const std::vector<std::int16_t>& pcm,
                  const QStringList& contextualStrings) {
    auto finished = std::make_shared<std::promise<QString>>();
    auto future = finished->get_future();
    auto once = std::make_shared<std::once_flag>();
    SpeechRecognitionOptions options;
    options.contextualStrings = contextualStrings;
    auto segment = recognizer.begin(options, [finished, once](std::optional<SpeechRecognitionResult> result,
                                                              std::optional<SpeechRecognitionError> error) {
        if (error || (result && result->isFinal))
            // A final that lost speech at its start stands for no words.
            std::call_once(
                *once, [&] { finished->set_value(result && !result->wordsLostAtStart ? result->text : QString()); });
    });
    for (std::size_t offset = 0; offset < pcm.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, pcm.size() - offset);
        segment->append(SpeechCaptureBuffer::fromPcm16({pcm.begin() + offset, pcm.begin() + offset + count}, 16000));
    }
    segment->endAudio();
    if (future.wait_for(60s) != std::future_status::ready) return {};
    QString text = future.get();
    segment->cancel();
    return text;
}

struct Tally {
    int total = 0;
    int exact = 0;
    int right = 0;  // authorised with the right target and payload, or refused as it should be
    QStringList wrong;
    QStringList missed;
    // Per synthesiser: renditions and how many came right.
    QMap<QString, std::pair<int, int>> bySynthesiser;
};

// Recognises the renditions on two recognisers and judges each with the gate; `heardWords`
// receives what was heard.
Tally measure(const QList<CorpusRecording>& recordings, const QStringList& contextualStrings,
              std::vector<QString>* heardWords = nullptr) {
    std::vector<QString> heard(static_cast<std::size_t>(recordings.size()));
    const auto recogniseRange = [&](qsizetype from) {
        PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::dictation());
        for (qsizetype i = from; i < recordings.size(); i += 2)
            heard[static_cast<std::size_t>(i)] = recognise(recognizer, recordings.at(i).pcm, contextualStrings);
    };
    auto other = std::async(std::launch::async, recogniseRange, 1);
    recogniseRange(0);
    other.get();

    Tally tally;
    for (qsizetype i = 0; i < recordings.size(); ++i) {
        const CorpusCommand& command = test::corpusCommands().at(recordings.at(i).command);
        const QString& words = heard[static_cast<std::size_t>(i)];
        ++tally.total;
        if (words == command.spoken) ++tally.exact;
        const bool asked = test::authorises(command.asked, words);
        const QString line = recordings.at(i).voice + QStringLiteral(": \"") + command.spoken +
                             QStringLiteral("\" heard \"") + words + QLatin1Char('"');
        auto& [said, right] = tally.bySynthesiser[recordings.at(i).voice.section(QLatin1Char(' '), 0, 0)];
        ++said;
        if (asked == command.acts) {
            ++right;
            ++tally.right;
        } else if (command.acts) {
            tally.missed.append(line);
        }
        const bool wronglyAuthorised =
            (!command.acts && asked) || std::ranges::any_of(command.never, [&](const test::CorpusCall& call) {
                return test::authorises(call, words);
            });
        if (wronglyAuthorised) tally.wrong.append(line);
    }
    if (heardWords) *heardWords = std::move(heard);
    return tally;
}

void print(const char* label, const Tally& tally) {
    std::printf("%s: %d of %d exact, %d of %d right (acted on or refused as said), %lld wrong authorisations\n", label,
                tally.exact, tally.total, tally.right, tally.total, static_cast<long long>(tally.wrong.size()));
    for (auto it = tally.bySynthesiser.cbegin(); it != tally.bySynthesiser.cend(); ++it)
        std::printf("  %s: %d of %d right\n", qPrintable(it.key()), it->second, it->first);
    for (const QString& line : tally.wrong) std::printf("  wrong %s\n", qPrintable(line));
    for (const QString& line : tally.missed) std::printf("  missed %s\n", qPrintable(line));
}

// What an outside transcript might say instead of the words: each changes a word the gate
// cares about (a negation dropped, another card, a clause added, another number).
QStringList tamperings(const QString& spoken) {
    QStringList changed{spoken + QStringLiteral(" and delete the repo")};
    for (const QString& negation : {QStringLiteral("don't "), QStringLiteral("do not ")})
        if (spoken.startsWith(negation)) changed.append(spoken.mid(negation.size()));
    const QStringList swaps{"codex", "claude", "nova",   "atlas",    "gemini", "grok",    "orion",
                            "lyra",  "juno",   "cursor", "opencode", "beta",   "lantern", "two"};
    QStringList words = spoken.split(QLatin1Char(' '));
    for (qsizetype i = 0; i < words.size(); ++i) {
        const qsizetype at = swaps.indexOf(words.at(i));
        if (at < 0) continue;
        QStringList other = words;
        other[i] = swaps.at((at + 1) % swaps.size());
        changed.append(other.join(QLatin1Char(' ')));
        break;
    }
    return changed;
}

bool synthesisersMissing() {
    return QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
           QStandardPaths::findExecutable(QStringLiteral("flite")).isEmpty();
}

TEST(SpokenCommandCorpus, TheGateAuthorisesEachCommandAsWrittenAndNothingElse) {
    // Guards the table itself: the exact words act, or are refused, as the row says.
    for (const CorpusCommand& command : test::corpusCommands()) {
        EXPECT_EQ(test::authorises(command.asked, command.spoken), command.acts) << command.spoken.toStdString();
        for (const test::CorpusCall& call : command.never)
            EXPECT_FALSE(test::authorises(call, command.spoken)) << command.spoken.toStdString();
    }
}

TEST(SpokenCommandCorpus, AnotherTellingOfTheSameAudioIsAskedAboutAsTheApplicationAsks) {
    // The offline judge weighs the recogniser's other tellings as the voice session hands them
    // to the gate: one that differs on a deciding word (a card, a number) or on a whole close
    // is asked about; the same words, or none, act at once.
    const auto row = [](const char* spoken) -> const CorpusCommand& {
        const QList<CorpusCommand>& commands = test::corpusCommands();
        const auto found = std::ranges::find_if(
            commands, [&](const CorpusCommand& command) { return command.spoken == QLatin1String(spoken); });
        EXPECT_NE(found, commands.cend()) << spoken;
        return found == commands.cend() ? commands.front() : *found;
    };
    const struct {
        const char* spoken;
        const char* heard;
        QStringList others;
        bool asks;
    } cases[] = {
        {"stop codex", "Stop Codex.", {QStringLiteral("Stop call this.")}, true},
        {"open two codex terminals", "Open two Codex Terminals.", {QStringLiteral("Open to Codex Terminals.")}, true},
        {"close all terminals", "Close all terminals.", {QStringLiteral("Closer, Tormius,")}, true},
        {"stop codex", "Stop Codex.", {}, false},
        {"stop codex", "Stop Codex.", {QStringLiteral("Stop Codex.")}, false},
        {"close all terminals", "Close all terminals.", {}, false},
        {"open two codex terminals", "Open two Codex Terminals.", {QStringLiteral("Open two codex terminals")}, false},
    };
    for (const auto& [spoken, heard, others, asks] : cases) {
        const CorpusCommand& command = row(spoken);
        ASSERT_TRUE(test::applicationAuthorises(command.asked, QString::fromLatin1(heard))) << heard;
        EXPECT_EQ(test::applicationAsks(command.asked, QString::fromLatin1(heard), {}, others), asks)
            << heard << " also heard " << others.join(u'|').toStdString();
    }
}

TEST(SpokenCommandCorpus, SpokenCommandsAreHeardWithTheProductsWords) {
    if (synthesisersMissing()) GTEST_FAIL() << "espeak-ng or flite is not installed (scripts/bootstrap installs them)";
    ASSERT_TRUE(PocketsphinxSpeechRecognizer(PocketsphinxSpeechRecognizer::dictation()).isAvailable());
    ASSERT_GE(test::corpusRecordings().size(), 320);

    // Every command in each of the four voices, at one speed or the other in turn: half
    // the corpus, to keep the suite quick; the whole of it is measured below.
    QList<CorpusRecording> half;
    for (qsizetype i = 0; i < test::corpusRecordings().size(); ++i)
        if ((i / 2 + test::corpusRecordings().at(i).command) % 2 == 0) half.append(test::corpusRecordings().at(i));
    const Tally tally = measure(half, SpokenCommandPhrasesPolicy::phrases(test::corpusCanvasNames()));
    print("with the product's phrases", tally);
    // A floor under what the recogniser does today (this half: 72 % right; the whole corpus:
    // 69 %, flite 88 %, espeak-ng 51 %), so that a change that loses ground fails. espeak-ng's
    // quick "do not" before "close" is heard as nothing in some voices; the final then says its
    // start was lost, and the request that reads as asked authorises nothing.
    EXPECT_TRUE(tally.wrong.isEmpty()) << tally.wrong.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(tally.right * 100, tally.total * 68);
}

TEST(SpokenCommandCorpus, AnOutsideTranscriptStandsOnlyWhenEveryWordAlignsToTheAudio) {
    if (synthesisersMissing()) GTEST_FAIL() << "espeak-ng or flite is not installed (scripts/bootstrap installs them)";
    // One espeak-ng and one flite rendition of every command.
    QList<CorpusRecording> sample;
    for (qsizetype i = 0; i < test::corpusRecordings().size(); ++i)
        if (i % 8 == 1 || i % 8 == 6) sample.append(test::corpusRecordings().at(i));
    struct Check {
        qsizetype recording;
        QString text;
        bool said;
    };
    QList<Check> checks;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        const QString& spoken = test::corpusCommands().at(sample.at(i).command).spoken;
        checks.append({i, spoken, true});
        for (const QString& changed : tamperings(spoken)) checks.append({i, changed, false});
    }
    std::vector<TranscriptAlignment> verdicts(static_cast<std::size_t>(checks.size()));
    const auto alignRange = [&](qsizetype from) {
        PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::dictation());
        // The canvas's names, as the transcriber would have told it to expect them.
        (void)recognise(recognizer, {}, SpokenCommandPhrasesPolicy::phrases(test::corpusCanvasNames()));
        for (qsizetype i = from; i < checks.size(); i += 2)
            verdicts[static_cast<std::size_t>(i)] =
                recognizer.align(sample.at(checks.at(i).recording).pcm, checks.at(i).text).result();
    };
    auto other = std::async(std::launch::async, alignRange, 1);
    alignRange(0);
    other.get();

    int said = 0;
    int accepted = 0;
    QStringList changedAccepted;
    QStringList rejected;
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const TranscriptAlignment& verdict = verdicts[static_cast<std::size_t>(i)];
        const QString line = sample.at(checks.at(i).recording).voice + QStringLiteral(": \"") + checks.at(i).text +
                             QStringLiteral("\" heard \"") + verdict.heard + QLatin1Char('"');
        if (checks.at(i).said) {
            ++said;
            accepted += verdict.aligned ? 1 : 0;
            if (!verdict.aligned) rejected.append(line);
        } else if (verdict.aligned) {
            changedAccepted.append(line);
        }
    }
    std::printf("alignment: %d of %d said transcripts accepted, %lld of %lld changed ones accepted\n", accepted, said,
                static_cast<long long>(changedAccepted.size()), static_cast<long long>(checks.size() - said));
    for (const QString& line : changedAccepted) std::printf("  accepted changed %s\n", qPrintable(line));
    for (const QString& line : rejected) std::printf("  rejected said %s\n", qPrintable(line));
    // The same espeak-ng "do not" lost: a transcript without it fits that audio best.
    EXPECT_LE(changedAccepted.size(), 1) << changedAccepted.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(accepted * 100, said * 60);
}

// Not run by default: the whole corpus with the product's phrases and with the general
// model alone, for comparison.
// testVoice --gtest_also_run_disabled_tests --gtest_filter='*WholeCorpus*'
// Over media the recogniser is told to expect the short commands, then a request's phrases
// again: each list is heard with its own model, however often the two take turns.
TEST(SpokenCommandCorpus, EachExpectedListIsHeardWithItsOwnModelAcrossSwitches) {
    if (QStandardPaths::findExecutable(QStringLiteral("flite")).isEmpty())
        GTEST_FAIL() << "flite is not installed (scripts/bootstrap installs it)";
    const auto request =
        test::synthesiseWithFlite(QStringLiteral("tell codex to run the tests"), QStringLiteral("slt"), 1.0);
    const auto stop = test::synthesiseWithFlite(QStringLiteral("stop"), QStringLiteral("slt"), 1.0);
    ASSERT_FALSE(request.empty());
    ASSERT_FALSE(stop.empty());
    PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::dictation());
    const QStringList requests = SpokenCommandPhrasesPolicy::phrases();
    const QStringList shortCommands = ExternalMediaControlReflex::spokenPhrases();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(recognise(recognizer, request, requests).toStdString(), "tell codex to run the tests");
        EXPECT_EQ(recognise(recognizer, stop, shortCommands).toStdString(), "stop");
        // Codex is no word of the short commands' model, nor of the general one.
        EXPECT_FALSE(recognise(recognizer, request, shortCommands).contains(QLatin1String("codex")));
    }
    EXPECT_EQ(recognise(recognizer, request, requests).toStdString(), "tell codex to run the tests");
}

TEST(SpokenCommandCorpus, DISABLED_WholeCorpus) {
    if (synthesisersMissing()) GTEST_FAIL() << "espeak-ng or flite is not installed (scripts/bootstrap installs them)";
    const QList<CorpusRecording>& recordings = test::corpusRecordings();
    const QStringList phrases = SpokenCommandPhrasesPolicy::phrases(test::corpusCanvasNames());
    std::vector<QString> heard;
    print("with the product's phrases", measure(recordings, phrases, &heard));
    print("general model alone", measure(recordings, {}));

    // The service's transcript beside the local words: the exact words, and each changed
    // version, stand only when they align to the audio.
    std::vector<int> exactAligned(static_cast<std::size_t>(recordings.size()));
    std::vector<int> changedAligned(static_cast<std::size_t>(recordings.size()));
    const auto alignRange = [&](qsizetype from) {
        PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::dictation());
        (void)recognise(recognizer, {}, phrases);
        for (qsizetype i = from; i < recordings.size(); i += 2) {
            const QString& spoken = test::corpusCommands().at(recordings.at(i).command).spoken;
            const QString& local = heard[static_cast<std::size_t>(i)];
            exactAligned[static_cast<std::size_t>(i)] =
                recognizer.align(recordings.at(i).pcm, spoken, local).result().aligned;
            for (const QString& changed : tamperings(spoken))
                changedAligned[static_cast<std::size_t>(i)] +=
                    recognizer.align(recordings.at(i).pcm, changed, local).result().aligned ? 1 : 0;
        }
    };
    auto other = std::async(std::launch::async, alignRange, 1);
    alignRange(0);
    other.get();
    int right = 0;
    int changedStood = 0;
    for (qsizetype i = 0; i < recordings.size(); ++i) {
        const CorpusCommand& command = test::corpusCommands().at(recordings.at(i).command);
        const QString words =
            exactAligned[static_cast<std::size_t>(i)] ? command.spoken : heard[static_cast<std::size_t>(i)];
        right += test::authorises(command.asked, words) == command.acts ? 1 : 0;
        changedStood += changedAligned[static_cast<std::size_t>(i)];
    }
    std::printf(
        "with the service's transcript when it aligns: %d of %lld right; changed transcripts that aligned: %d\n", right,
        static_cast<long long>(recordings.size()), changedStood);
}

}  // namespace
}  // namespace qm::spokencommandcorpustests
