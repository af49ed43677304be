#include "Voice/Speech/WhisperSpeechRecognizer.h"

#include <atomic>
#include <cmath>
#include <future>
#include <random>

#include <gtest/gtest.h>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include "Support/LoopbackModelHub.h"
#include "Support/ModelHubForTests.h"
#include "Support/TinyWhisperModel.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechModelStore.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"
#include "Voice/Speech/SpokenCommandCorpus.h"
#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"

namespace qm::whisperspeechrecognizertests {
namespace {

using namespace std::chrono_literals;

struct Heard {
    QString finalText;
    bool ended = false;
    QStringList unsure;
};

// Feeds the audio in 100 ms buffers, as the microphone does; ends the segment unless
// `endsItself`, and waits for the final.
Heard hear(SpeechRecognizer& recognizer, const std::vector<std::int16_t>& pcm, bool endsItself = false,
           const QStringList& canvasNames = {}) {
    auto finished = std::make_shared<std::promise<Heard>>();
    auto future = finished->get_future();
    auto heard = std::make_shared<Heard>();
    auto once = std::make_shared<std::once_flag>();
    SpeechRecognitionOptions options;
    options.contextualStrings = SpokenCommandPhrasesPolicy::phrases(canvasNames);
    options.writtenNames = SpokenCommandPhrasesPolicy::writtenNames(canvasNames);
    auto segment = recognizer.begin(options, [finished, heard, once](std::optional<SpeechRecognitionResult> result,
                                                                     std::optional<SpeechRecognitionError> error) {
        if (result && !result->isFinal) return;
        std::call_once(*once, [&] {
            heard->finalText = result ? result->text : QString();
            heard->unsure = result ? result->unsureWords : QStringList();
            heard->ended = !error;
            finished->set_value(*heard);
        });
    });
    for (std::size_t offset = 0; offset < pcm.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, pcm.size() - offset);
        segment->append(SpeechCaptureBuffer::fromPcm16({pcm.begin() + offset, pcm.begin() + offset + count}, 16000));
    }
    if (!endsItself) segment->endAudio();
    if (future.wait_for(120s) != std::future_status::ready) return {};
    segment->cancel();
    return future.get();
}

QString plainWords(QString text) {
    text = text.toLower();
    text.remove(QRegularExpression(QStringLiteral("[^a-z0-9' ]")));
    return text.simplified();
}

// `said` in flite's voice "slt" or "rms", else in espeak-ng's `voice` at 160 words a minute.
std::vector<std::int16_t> spoken(const QString& said, const QString& voice) {
    const bool flite = voice == QLatin1String("slt") || voice == QLatin1String("rms");
    return flite ? test::fliteSpeech(said, voice) : test::synthesise(said, voice, 160);
}

std::unique_ptr<WhisperSpeechRecognizer> whisperRecognizer(const QString& folder) {
    WhisperSpeechRecognizer::Configuration configuration{folder};
    configuration.threads = test::modelThreads(configuration.threads);
    return std::make_unique<WhisperSpeechRecognizer>(
        std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()),
        std::move(configuration));
}

class WhisperSpeechRecognizerTest : public ::testing::Test {
protected:
    // The default model: the tiny one, prompted with the product's names, mishears plain
    // commands ("open and new terminal").
    static void SetUpTestSuite() { folder = test::whisperModelFolder(QStringLiteral("openai/whisper-base")); }
    static void TearDownTestSuite() { shared.reset(); }
    // The recogniser of the model's default configuration, made and loaded once for the tests
    // that hear through it: each segment begins afresh, and a new one paid the load and the
    // first hearing's set-up again.
    static WhisperSpeechRecognizer& sharedRecognizer() {
        if (!shared) shared = whisperRecognizer(folder);
        return *shared;
    }
    static inline QString folder;
    static inline std::unique_ptr<WhisperSpeechRecognizer> shared;
};

TEST_F(WhisperSpeechRecognizerTest, TheModelsWordsAreTheFinalAndTheNamesAreSpelledAsTheProductWritesThem) {
    WhisperSpeechRecognizer* recognizer = &sharedRecognizer();
    ASSERT_TRUE(recognizer->waitUntilLoaded());
    const struct {
        const char* said;
        const char* voice;
        const char* written;
    } cases[] = {
        {"tell codex to run the tests", "slt", "tell codex to run the tests"},
        {"open a new terminal", "slt", "open a new terminal"},
        {"run the unit tests", "rms", "run the unit tests"},
    };
    for (const auto& c : cases) {
        const Heard heard = hear(*recognizer, test::fliteSpeech(c.said, c.voice));
        EXPECT_TRUE(heard.ended) << c.said;
        EXPECT_EQ(plainWords(heard.finalText).toStdString(), c.written) << heard.finalText.toStdString();
        // Said clearly, the model is sure of every word: the request acts without a question.
        EXPECT_EQ(heard.unsure.join(u' ').toStdString(), "") << c.said;
    }
    const Heard named = hear(*recognizer, test::fliteSpeech("tell codex to run the tests", "slt"));
    EXPECT_TRUE(named.finalText.contains(QStringLiteral("Codex"))) << named.finalText.toStdString();
}

// espeak's voice says "Claude" and "Nova" so that the model alone writes "Clod" and "Nov":
// biased toward the canvas's names it writes them. Names it hears far from their sound
// ("Block" for Grok, "Catalyst" for Atlas) are put back where a request names a card. Words
// that only sound like a name stay words, a negation or a number is never traded for a name,
// and a prompt read back is no final.
TEST_F(WhisperSpeechRecognizerTest, NamesAreHeardWhereSaidAndNowhereElse) {
    WhisperSpeechRecognizer* recognizer = &sharedRecognizer();
    ASSERT_TRUE(recognizer->waitUntilLoaded());
    const QStringList canvas{QStringLiteral("Codex"), QStringLiteral("Claude"), QStringLiteral("Nova"),
                             QStringLiteral("Atlas"), QStringLiteral("Orion"),  QStringLiteral("Grok")};
    const struct {
        const char* said;
        const char* voice;  // espeak-ng's at 160 words a minute, or flite's "slt"
        const char* heard;
    } cases[] = {
        {"tell claude to fix the login bug", "en-us", "tell claude to fix"},
        {"tell nova to commit the changes", "en-us", "tell nova to commit the changes"},
        {"tell grok to write the tests", "en-gb", "tell grok to write the tests"},
        {"ask atlas to review the code", "slt", "ask atlas to review the code"},
        {"check the cloud logs", "en-us", "cloud"},
        {"fix the block in the parser", "slt", "block"},
        {"open the code folder", "en-us", "code folder"},
        // The name and its "not" as said ("database" is misheard as "main base" by this voice
        // with these names).
        {"tell orion not to touch the database", "en-us", "orion not to touch the"},
        {"ask atlas to bump the version to four point two", "slt", "four point two"},
        // Prompted, the model reads its names back in a loop ("Codex, Orion, Go, Tra, Lion");
        // heard again without them it hears the command.
        {"go to orion", "en-gb", "go to orion"},
    };
    for (const auto& c : cases) {
        const QString said = QString::fromLatin1(c.said);
        const QString voice = QString::fromLatin1(c.voice);
        const Heard heard = hear(*recognizer, spoken(said, voice), false, canvas);
        const QString words = plainWords(heard.finalText);
        EXPECT_TRUE(words.contains(QLatin1String(c.heard))) << c.said << " heard as: " << heard.finalText.toStdString();
        for (const QString& name : SpokenCommandPhrasesPolicy::writtenNames(canvas)) {
            const QString lower = name.toLower();
            EXPECT_EQ(words.split(QLatin1Char(' ')).contains(lower), said.split(QLatin1Char(' ')).contains(lower))
                << c.said << " heard as: " << heard.finalText.toStdString();
        }
    }
}

// The words of a coding agent's work, which the model alone hears as other words ("Adologant
// page", "the passer", "the hero"), are heard as said; words that only sound like them stay
// themselves; and a name misheard between two cards' names ("Claudex") is still put back as
// neither.
TEST_F(WhisperSpeechRecognizerTest, TheWordsOfCodingWorkAreHeardAndOtherWordsStayThemselves) {
    WhisperSpeechRecognizer* recognizer = &sharedRecognizer();
    ASSERT_TRUE(recognizer->waitUntilLoaded());
    const struct {
        const char* said;
        const char* voice;  // espeak-ng's at 160 words a minute, or flite's "slt" or "rms"
        const char* heard;
    } cases[] = {
        {"tell codex to add a login page", "slt", "login page"},
        {"tell codex to remove the debug logging", "slt", "remove the debug logging"},
        {"ask lyra to split the parser into two files", "en-gb", "split the parser into two files"},
        {"tell gemini to explain the error", "en-gb", "explain the error"},
        {"tell juno to set the timeout to thirty seconds", "en-us", "set the timeout to thirty seconds"},
        {"ask claude to rename the config file", "en-gb", "rename the config file"},
        {"tell nova to add three retries to the upload", "slt", "add three retries to the upload"},
        {"pay the bill with the debit card", "slt", "bill with the debit card"},
        {"logan booked the lodging", "rms", "logan booked the lodging"},
        {"the merchant passed the timer", "en-us", "merchant passed the timer"},
        {"the parcel is at the door", "en-gb", "parcel is at the door"},
        {"she found a conflict in the plan", "en-us", "conflict in the plan"},
        {"the builder fixed the wheel", "slt", "builder fixed the wheel"},
        {"a branch fell on the bench", "slt", "branch fell on the bench"},
        {"the dentist read the chart", "rms", "dentist read the chart"},
    };
    for (const auto& c : cases) {
        const QString said = QString::fromLatin1(c.said);
        const QString voice = QString::fromLatin1(c.voice);
        const Heard heard = hear(*recognizer, spoken(said, voice), false, test::corpusCanvasNames());
        EXPECT_TRUE(plainWords(heard.finalText).contains(QLatin1String(c.heard)))
            << c.said << " heard as: " << heard.finalText.toStdString();
    }
    // Heard "Stop Claudex": weighed under the glossary too, Claude came out likelier.
    const QString stop = plainWords(
        hear(*recognizer, test::synthesise("stop codex", "en-us", 195), false, test::corpusCanvasNames()).finalText);
    EXPECT_FALSE(stop.split(QLatin1Char(' ')).contains(QLatin1String("claude"))) << stop.toStdString();
    // This voice said quickly: "Closetless", its "do not" lost, is no request to close Atlas.
    const QString lost = plainWords(
        hear(*recognizer, test::synthesise("do not close atlas", "en-029", 175), false, test::corpusCanvasNames())
            .finalText);
    EXPECT_NE(lost.toStdString(), "close atlas");
}

// The model says a word twice as it begins a longer one ("Open Open" of "Open OpenCode"):
// no telling over until the word has ended, so the request is heard whole.
TEST_F(WhisperSpeechRecognizerTest, AWordBegunAgainIsNoTellingOver) {
    WhisperSpeechRecognizer* recognizer = &sharedRecognizer();
    ASSERT_TRUE(recognizer->waitUntilLoaded());
    const struct {
        const char* voice;
        int wordsPerMinute;
    } cases[] = {{"en-us", 195}, {"en-us+f3", 160}};
    for (const auto& c : cases) {
        const Heard heard = hear(*recognizer, test::synthesise("open an opencode terminal", c.voice, c.wordsPerMinute),
                                 false, test::corpusCanvasNames());
        EXPECT_TRUE(plainWords(heard.finalText).contains(QLatin1String("opencode")))
            << c.voice << "@" << c.wordsPerMinute << " heard as: " << heard.finalText.toStdString();
    }
}

// Two cards whose names sound alike: what is said of one is never heard as the other.
TEST_F(WhisperSpeechRecognizerTest, OfTwoNamesThatSoundAlikeTheOtherIsNeverHeard) {
    WhisperSpeechRecognizer* recognizer = &sharedRecognizer();
    ASSERT_TRUE(recognizer->waitUntilLoaded());
    const QStringList canvas{QStringLiteral("Codex"), QStringLiteral("Grok"), QStringLiteral("Brock")};
    for (const char* name : {"grok", "brock"}) {
        const QString said = QStringLiteral("tell %1 to write the tests").arg(QLatin1String(name));
        const QString other =
            QLatin1String(name) == QLatin1String("grok") ? QStringLiteral("brock") : QStringLiteral("grok");
        const QString words = plainWords(
            hear(*recognizer, test::synthesise(said, QStringLiteral("en-gb"), 160), false, canvas).finalText);
        EXPECT_FALSE(words.split(QLatin1Char(' ')).contains(other))
            << said.toStdString() << " heard as: " << words.toStdString();
    }
}

TEST_F(WhisperSpeechRecognizerTest, SilenceNoiseAndMusicGiveNoWords) {
    WhisperSpeechRecognizer* recognizer = &sharedRecognizer();
    ASSERT_TRUE(recognizer->waitUntilLoaded());
    std::mt19937 random(7);
    std::normal_distribution<double> hiss(0, 3000);
    const int seconds = 5;
    std::vector<std::int16_t> silence(16000 * seconds, 0), noise(16000 * seconds), music(16000 * seconds),
        cough(16000 * seconds, 0);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::int16_t>(std::clamp(hiss(random), -32000.0, 32000.0));
        // A chord that changes each half second, as a tune does.
        const double t = static_cast<double>(i) / 16000;
        const double root = 220.0 * std::pow(2.0, static_cast<int>(t * 2) % 5 / 12.0);
        music[i] =
            static_cast<std::int16_t>(4000 * (std::sin(2 * M_PI * root * t) + std::sin(2 * M_PI * root * 1.25 * t) +
                                              std::sin(2 * M_PI * root * 1.5 * t)));
    }
    // 120 ms of a loud burst: shorter than any word.
    for (std::size_t i = 16000; i < 16000 + 1920; ++i) cough[i] = static_cast<std::int16_t>(hiss(random) * 4);
    const struct {
        const char* name;
        const std::vector<std::int16_t>& pcm;
    } cases[] = {{"silence", silence}, {"noise", noise}, {"music", music}, {"cough", cough}};
    for (const auto& c : cases) {
        const Heard heard = hear(*recognizer, c.pcm);
        EXPECT_TRUE(heard.ended) << c.name;
        EXPECT_TRUE(heard.finalText.isEmpty()) << c.name << " heard as: " << heard.finalText.toStdString();
    }
}

TEST_F(WhisperSpeechRecognizerTest, AnUnbrokenStreamEndsItsSegmentAtTheBound) {
    WhisperSpeechRecognizer recognizer(
        std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()),
        WhisperSpeechRecognizer::Configuration{folder, QStringLiteral("en"), test::modelThreads(2), 3.0});
    ASSERT_TRUE(recognizer.waitUntilLoaded());
    std::vector<std::int16_t> stream = test::fliteSpeech("open a new terminal", "slt");
    const std::vector<std::int16_t> talk = test::fliteSpeech("and then keep talking about the weather", "slt");
    for (int i = 0; i < 4; ++i) stream.insert(stream.end(), talk.begin(), talk.end());
    // The segment is never told the audio ended: the bound ends it.
    const Heard heard = hear(recognizer, stream, true);
    EXPECT_TRUE(heard.ended);
    EXPECT_TRUE(plainWords(heard.finalText).startsWith(QStringLiteral("open a new terminal")))
        << heard.finalText.toStdString();
}

// A segment as long as the transcriber lets one run (a ramble without a pause) is heard to its
// end: the model's own bound lies past the transcriber's, so no words fall between one final
// and the next segment.
TEST_F(WhisperSpeechRecognizerTest, ASegmentAsLongAsTheTranscriberAllowsIsHeardToItsEnd) {
    WhisperSpeechRecognizer& recognizer = sharedRecognizer();
    ASSERT_TRUE(recognizer.waitUntilLoaded());
    const std::vector<std::int16_t> last = test::fliteSpeech("and then tell codex to run the tests", "slt");
    const auto bound = std::size_t(LiveTranscriber::maximumSegmentSeconds * 16000);
    std::vector<std::int16_t> ramble;
    const QStringList talk{QStringLiteral("the weather today is cold and grey"),
                           QStringLiteral("we should look at the login page again"),
                           QStringLiteral("the parser fails on empty files"),
                           QStringLiteral("my cat sleeps on the keyboard all day"),
                           QStringLiteral("the build took longer than usual this morning"),
                           QStringLiteral("let us meet after lunch on friday"),
                           QStringLiteral("the database needs a backup before the upgrade")};
    for (qsizetype i = 0; ramble.size() + last.size() < bound - 8000; ++i) {
        const std::vector<std::int16_t> said = test::fliteSpeech(talk[i % talk.size()], "slt");
        if (ramble.size() + said.size() + last.size() >= bound - 8000) break;
        ramble.insert(ramble.end(), said.begin(), said.end());
    }
    // Quiet up to the request's place at the end of the segment, past the old 25 s bound.
    ramble.resize(bound - 8000 - last.size(), 0);
    ramble.insert(ramble.end(), last.begin(), last.end());
    ASSERT_GT(double(ramble.size()) / 16000, 27.0);
    const Heard heard = hear(recognizer, ramble);
    EXPECT_TRUE(heard.ended);
    EXPECT_TRUE(plainWords(heard.finalText).contains(QStringLiteral("codex to run the tests")))
        << heard.finalText.toStdString();
}

// A segment begins as the last one ends, so the quiet of the request before (or a long pause)
// comes ahead of the words: the model hears them from just before their voice, whole and as
// said, however long the quiet was; its bound counts from the voice, not from the quiet.
TEST_F(WhisperSpeechRecognizerTest, WordsSaidAfterALongQuietAreHeardWhole) {
    auto recognizer = whisperRecognizer(folder);
    ASSERT_TRUE(recognizer->waitUntilLoaded());
    const std::vector<std::int16_t> said = test::fliteSpeech("tell codex to run the tests", "slt");
    for (const double quietSeconds : {0.0, 6.0, 28.5}) {
        SCOPED_TRACE(quietSeconds);
        std::vector<std::int16_t> pcm(std::size_t(quietSeconds * 16000), 0);
        pcm.insert(pcm.end(), said.begin(), said.end());
        const Heard heard = hear(*recognizer, pcm);
        EXPECT_TRUE(heard.ended);
        EXPECT_EQ(plainWords(heard.finalText).toStdString(), "tell codex to run the tests")
            << heard.finalText.toStdString();
    }
}

// Voice ends while the model still hears the last segment, and nothing else holds that
// segment: the recogniser's end waits for the model and releases it, and the segment's late
// calls do nothing. The twin, a segment whose recogniser stays, is every other case here.
TEST_F(WhisperSpeechRecognizerTest, VoiceMayEndWhileTheModelHearsTheLastSegment) {
    const std::vector<std::int16_t> speech = test::fliteSpeech("tell codex to run the tests", "slt");
    for (int round = 0; round < 3; ++round) {
        auto recognizer = whisperRecognizer(folder);
        ASSERT_TRUE(recognizer->waitUntilLoaded());
        auto finals = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<SpeechRecognitionSegment> segment = recognizer->begin(
            {}, [finals](std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError>) {
                if (result && result->isFinal) ++*finals;
            });
        segment->append(SpeechCaptureBuffer::fromPcm16(speech, 16000));
        segment->endAudio();
        const std::weak_ptr<SpeechRecognitionSegment> left = segment;
        segment.reset();
        recognizer.reset();
        EXPECT_LE(finals->load(), 1);
        if (const auto late = left.lock()) {
            late->append(SpeechCaptureBuffer::fromPcm16(speech, 16000));
            late->endAudio();
        }
    }
}

// Tiny mishears these and knows it is in doubt; base, given as the model that hears again
// what the first doubts, hears them as said. A second model that cannot load leaves the
// first hearing alone.
TEST_F(WhisperSpeechRecognizerTest, WordsTheFirstModelDoubtsAreHeardByTheSecond) {
    const QString tiny = test::whisperModelFolder(QStringLiteral("openai/whisper-tiny"));
    ASSERT_FALSE(tiny.isEmpty());
    const auto recognizerOf = [](const QString& first, const QString& second) {
        WhisperSpeechRecognizer::Configuration configuration{first};
        configuration.doubtModelFolder = second;
        configuration.threads = test::modelThreads(configuration.threads);
        return std::make_unique<WhisperSpeechRecognizer>(
            std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()),
            std::move(configuration));
    };
    auto alone = recognizerOf(tiny, {});
    auto cascade = recognizerOf(tiny, folder);
    auto unloadable = recognizerOf(tiny, QStringLiteral("/nonexistent/model"));
    for (auto* recognizer : {alone.get(), cascade.get(), unloadable.get()}) ASSERT_TRUE(recognizer->waitUntilLoaded());
    const struct {
        const char* said;
        const char* voice;
    } cases[] = {{"play", "awb"}, {"reset claude", "rms"}, {"open two codex terminals", "awb"}};
    const QStringList names = test::corpusCanvasNames();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const std::vector<std::int16_t> speech = test::fliteSpeech(c.said, c.voice);
        const Heard first = hear(*alone, speech, false, names);
        EXPECT_NE(plainWords(first.finalText).toStdString(), c.said) << first.finalText.toStdString();
        EXPECT_EQ(plainWords(hear(*cascade, speech, false, names).finalText).toStdString(), c.said);
        EXPECT_EQ(hear(*unloadable, speech, false, names).finalText, first.finalText);
    }
}

TEST_F(WhisperSpeechRecognizerTest, WithoutTheModelTheStreamingRecognizerServes) {
    auto recognizer = whisperRecognizer(QStringLiteral("/nonexistent/model"));
    EXPECT_FALSE(recognizer->waitUntilLoaded());
    const Heard heard = hear(*recognizer, test::fliteSpeech("open a new terminal", "slt"));
    EXPECT_TRUE(heard.ended);
    EXPECT_FALSE(heard.finalText.isEmpty());
}

// The store's status once it satisfies `shown`; as it stands when it has not within a bound no
// working load nears.
QString statusOnce(SpeechModelStore& store, const std::function<bool(const QString&)>& shown) {
    QEventLoop loop;
    QObject::connect(&store, &SpeechModelStore::changed, &loop, [&] {
        if (shown(store.statusText())) loop.quit();
    });
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    if (!shown(store.statusText())) loop.exec();
    return store.statusText();
}

// A model folder of the user's with one hostile number: the loader refuses it (on the old one the
// application ended on SIGABRT), Settings › Voice says which file is wrong, and the streaming
// recogniser's finals go on. The same folder mended loads, and the status says so again.
TEST(WhisperModelThatCannotLoad, IsSaidSoInSettingsWhileTheStreamingRecognizerHearsOn) {
    const struct {
        const char* name;
        const char* file;
        const char* key;
        int value;
    } cases[] = {
        {"token id of 2e9", "tokenizer.json", "vocab", 2'000'000'000},
        {"n_fft of 2^30", "preprocessor_config.json", "n_fft", 1 << 30},
        {"decoder layers of 2e9", "config.json", "decoder_layers", 2'000'000'000},
    };
    QTemporaryDir cache;
    QNetworkAccessManager network;
    SpeechModelStore store({&network, cache.path(), QStringLiteral("http://127.0.0.1:1")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        test::writeTinyWhisperModel(folder.path(), [&c](const QString& file, QJsonObject& json) {
            if (file != QLatin1String(c.file)) return;
            if (file != QLatin1String("tokenizer.json")) {
                json.insert(QLatin1String(c.key), c.value);
                return;
            }
            QJsonObject model = json.value("model").toObject();
            QJsonObject vocab = model.value("vocab").toObject();
            vocab.insert(QStringLiteral("z"), c.value);
            model.insert(QStringLiteral("vocab"), vocab);
            json.insert(QStringLiteral("model"), model);
        });
        store.choose(QStringLiteral("base"), folder.path());
        WhisperSpeechRecognizer::Configuration configuration{folder.path()};
        configuration.loadEnded = store.loadReporter();
        WhisperSpeechRecognizer recognizer(
            std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()), configuration);
        EXPECT_FALSE(recognizer.waitUntilLoaded());
        const QString status =
            statusOnce(store, [](const QString& text) { return text.contains(QLatin1String("cannot be used")); });
        EXPECT_TRUE(status.startsWith(QStringLiteral("The speech model in %1 cannot be used: The model file %2 ")
                                          .arg(folder.path(), QLatin1String(c.file))))
            << status.toStdString();
        EXPECT_TRUE(status.endsWith(QLatin1String("The basic recogniser hears you."))) << status.toStdString();
        const Heard heard = hear(recognizer, test::fliteSpeech("open a new terminal", "slt"));
        EXPECT_TRUE(heard.ended);
        EXPECT_FALSE(heard.finalText.isEmpty());

        // Mended, the next voice start loads it and the status no longer warns.
        test::writeTinyWhisperModel(folder.path());
        WhisperSpeechRecognizer mended(
            std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()), configuration);
        EXPECT_TRUE(mended.waitUntilLoaded());
        EXPECT_EQ(statusOnce(store, [](const QString& text) { return !text.contains(QLatin1String("cannot")); }),
                  QStringLiteral("Using the speech model in %1.").arg(folder.path()));
    }
}

// End to end from the hub: a model with a hostile tokenizer, served with the right checksums,
// is fetched into the cache, cannot load at voice start, and Settings › Voice says so.
TEST(WhisperModelThatCannotLoad, FetchedFromTheHubIsSaidSoInSettings) {
    QTemporaryDir cache;
    QTemporaryDir made;
    test::writeTinyWhisperModel(made.path(), [](const QString& file, QJsonObject& json) {
        if (file != QLatin1String("tokenizer.json")) return;
        QJsonArray added = json.value("added_tokens").toArray();
        QJsonObject last = added.at(3).toObject();
        last.insert(QStringLiteral("id"), 2'147'483'647);
        added.replace(3, last);
        json.insert(QStringLiteral("added_tokens"), added);
    });
    test::LoopbackModelHub hub(SpeechModelStore::modelFiles());
    for (const QString& file : SpeechModelStore::modelFiles()) {
        QFile written(QDir(made.path()).filePath(file));
        if (written.open(QIODevice::ReadOnly)) hub.serve(file, written.readAll());
    }
    QNetworkAccessManager network;
    SpeechModelStore store({&network, cache.path(), hub.endpoint()});
    store.ensure();
    statusOnce(store, [&store](const QString&) { return store.state() != SpeechModelStore::State::downloading; });
    ASSERT_EQ(store.state(), SpeechModelStore::State::ready) << store.problem().toStdString();
    const std::optional<QString> folder = store.readyFolder();
    ASSERT_TRUE(folder);
    WhisperSpeechRecognizer::Configuration configuration{*folder};
    configuration.loadEnded = store.loadReporter();
    WhisperSpeechRecognizer recognizer(
        std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()), configuration);
    EXPECT_FALSE(recognizer.waitUntilLoaded());
    EXPECT_EQ(statusOnce(store, [](const QString& text) { return text.contains(QLatin1String("cannot be used")); }),
              QStringLiteral("Whisper base cannot be used: The model file tokenizer.json gives a token id beyond any "
                             "vocabulary's. The basic recogniser hears you."));
}

}  // namespace
}  // namespace qm::whisperspeechrecognizertests
