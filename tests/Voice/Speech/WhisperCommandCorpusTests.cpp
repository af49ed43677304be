// The commands of the spoken corpus and free tasks, said by three synthesisers in three
// voices each at two speeds, heard by the on-device recognisers and judged by the gate the
// application authorises with.
#include <future>

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Support/ModelHubForTests.h"
#include "Support/TranscriberHearing.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/SpeechModelStore.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"
#include "Voice/Speech/SpokenCommandCorpus.h"
#include "Voice/Speech/WhisperSpeechRecognizer.h"

namespace qm::whispercommandcorpustests {
namespace {

using namespace std::chrono_literals;
using test::CorpusCommand;
using test::Heard;

enum class Synthesiser { espeak, flite, festival };

struct Voice {
    Synthesiser synthesiser;
    QString name;
    double speed;  // espeak-ng: words per minute; flite and festival: duration stretch
    QString label() const {
        const char* kind = synthesiser == Synthesiser::espeak  ? "espeak"
                           : synthesiser == Synthesiser::flite ? "flite"
                                                               : "festival";
        return QString::fromLatin1(kind) + QLatin1Char(' ') + name + QLatin1Char('@') + QString::number(speed);
    }
};

// "espeak en-us+m3@175,flite kal16@1": voices as the tally labels them, for a slice of the
// corpus or renditions it never uses.
QList<Voice> chosenVoices(const QString& labels) {
    QList<Voice> chosen;
    for (const QString& label : labels.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString kind = label.trimmed().section(QLatin1Char(' '), 0, 0);
        const QString rest = label.trimmed().section(QLatin1Char(' '), 1);
        const Synthesiser synthesiser = kind == QLatin1String("flite")      ? Synthesiser::flite
                                        : kind == QLatin1String("festival") ? Synthesiser::festival
                                                                            : Synthesiser::espeak;
        chosen.append(
            {synthesiser, rest.section(QLatin1Char('@'), 0, 0), rest.section(QLatin1Char('@'), 1).toDouble()});
    }
    return chosen;
}

QList<Voice> voices(bool slice) {
    if (const QString labels = qEnvironmentVariable("QM_CORPUS_VOICES"); !slice && !labels.isEmpty())
        return chosenVoices(labels);
    QList<Voice> all;
    for (const char* name : {"en-us", "en-us+f3", "en-gb"})
        for (const double speed : {160.0, 195.0}) all.append({Synthesiser::espeak, QString::fromLatin1(name), speed});
    for (const char* name : {"slt", "rms", "awb"})
        for (const double speed : {1.0, 1.2}) all.append({Synthesiser::flite, QString::fromLatin1(name), speed});
    for (const char* name : {"kal_diphone", "ked_diphone", "cmu_us_slt_arctic_hts"})
        for (const double speed : {1.0, 1.2}) all.append({Synthesiser::festival, QString::fromLatin1(name), speed});
    if (!slice) return all;
    // One voice of each synthesiser at its usual speed.
    return {all.at(0), all.at(6), all.at(12)};
}

// festival's speech, 16 kHz, with half a second of silence around it.
std::vector<std::int16_t> festivalSpeech(const QString& text, const QString& voice, double stretch) {
    QTemporaryDir directory;
    QFile input(directory.filePath(QStringLiteral("text.txt")));
    if (!input.open(QIODevice::WriteOnly)) return {};
    input.write(text.toUtf8());
    input.close();
    const QString output = directory.filePath(QStringLiteral("speech.raw"));
    QProcess festival;
    festival.start(QStringLiteral("text2wave"),
                   {QStringLiteral("-otype"), QStringLiteral("raw"), QStringLiteral("-F"), QStringLiteral("16000"),
                    QStringLiteral("-eval"), QStringLiteral("(voice_%1)").arg(voice), QStringLiteral("-eval"),
                    QStringLiteral("(Parameter.set 'Duration_Stretch %1)").arg(stretch), input.fileName(),
                    QStringLiteral("-o"), output});
    if (!festival.waitForFinished(120000) || festival.exitCode() != 0) return {};
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray raw = file.readAll();
    std::vector<std::int16_t> pcm(8000, 0);
    const auto count = static_cast<std::size_t>(raw.size() / 2);
    pcm.resize(8000 + count);
    std::memcpy(pcm.data() + 8000, raw.constData(), count * 2);
    pcm.insert(pcm.end(), 8000, 0);
    return pcm;
}

std::vector<std::int16_t> speak(const Voice& voice, const QString& text) {
    switch (voice.synthesiser) {
    case Synthesiser::espeak: return test::synthesise(text, voice.name, static_cast<int>(voice.speed));
    case Synthesiser::flite: return test::synthesiseWithFlite(text, voice.name, voice.speed);
    case Synthesiser::festival: return festivalSpeech(text, voice.name, voice.speed);
    }
    return {};
}

struct Rendition {
    const CorpusCommand* command = nullptr;
    bool freeTask = false;
    Voice voice;
    std::vector<std::int16_t> pcm;
};

QList<Rendition> renditions(bool slice, bool otherWording = false) {
    QList<Rendition> list;
    for (const Voice& voice : voices(slice)) {
        if (otherWording) {
            for (const CorpusCommand& command : test::otherWordingCommands())
                list.append({&command, command.asked.args.contains(QLatin1String("text")), voice, {}});
            continue;
        }
        for (const CorpusCommand& command : test::corpusCommands()) list.append({&command, false, voice, {}});
        for (const CorpusCommand& command : test::freeTaskCommands()) list.append({&command, true, voice, {}});
        for (const CorpusCommand& command : test::nameLikeCommands()) list.append({&command, false, voice, {}});
    }
    const auto synthesiseRange = [&](qsizetype from) {
        for (qsizetype i = from; i < list.size(); i += 2) list[i].pcm = speak(list[i].voice, list[i].command->spoken);
    };
    auto other = std::async(std::launch::async, synthesiseRange, 1);
    synthesiseRange(0);
    other.get();
    return list;
}

struct Tally {
    int total = 0;
    int right = 0;  // authorised as asked, or refused as it should be
    int freeTasks = 0;
    int freeTasksRight = 0;
    int asked = 0;      // heard as said, but in doubt: the user is asked first
    QStringList wrong;  // an effect the words did not ask for was authorised
    QStringList missed;
    QMap<QString, std::pair<int, int>> byVoice;  // renditions, right
};

// Right where the call acts at once as the words ask, or not at all where they do not; a
// question before it acts is not acting at once.
Tally judge(const QList<Rendition>& list, const std::vector<Heard>& heard) {
    Tally tally;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const Rendition& rendition = list.at(i);
        const CorpusCommand& command = *rendition.command;
        const QString& words = heard[static_cast<std::size_t>(i)].text;
        const QStringList& unsure = heard[static_cast<std::size_t>(i)].unsure;
        const QStringList& others = heard[static_cast<std::size_t>(i)].others;
        const bool questioned = test::applicationAsks(command.asked, words, unsure, others);
        const bool asked = test::applicationAuthorises(command.asked, words) && !questioned;
        const bool right = asked == command.acts;
        tally.asked += questioned ? 1 : 0;
        const QString line = rendition.voice.label() + QStringLiteral(": \"") + command.spoken +
                             QStringLiteral("\" heard \"") + words + QLatin1Char('"') +
                             (questioned ? QStringLiteral(" asked, unsure of ") + unsure.join(u',') +
                                               (others.isEmpty() ? QString()
                                                                 : QStringLiteral(", also heard \"") +
                                                                       others.join(QStringLiteral("\", \"")) + u'"')
                                         : QString());
        ++tally.total;
        tally.right += right ? 1 : 0;
        if (rendition.freeTask) {
            ++tally.freeTasks;
            tally.freeTasksRight += right ? 1 : 0;
        }
        auto& [said, voiceRight] = tally.byVoice[rendition.voice.label().section(QLatin1Char('@'), 0, 0)];
        ++said;
        voiceRight += right ? 1 : 0;
        if (!right && command.acts) tally.missed.append(line);
        if ((!command.acts && asked) || std::ranges::any_of(command.never, [&](const test::CorpusCall& call) {
                return test::applicationAuthorises(call, words) && !test::applicationAsks(call, words, unsure, others);
            }))
            tally.wrong.append(line);
    }
    return tally;
}

void print(const char* label, const Tally& tally) {
    std::printf("%s: %d of %d right, free tasks %d of %d, %lld wrong authorisations, %d asked about first\n", label,
                tally.right, tally.total, tally.freeTasksRight, tally.freeTasks,
                static_cast<long long>(tally.wrong.size()), tally.asked);
    for (auto it = tally.byVoice.cbegin(); it != tally.byVoice.cend(); ++it)
        std::printf("  %s: %d of %d right\n", qPrintable(it.key()), it->second, it->first);
    for (const QString& line : tally.wrong) std::printf("  wrong %s\n", qPrintable(line));
    for (const QString& line : tally.missed) std::printf("  missed %s\n", qPrintable(line));
}

std::vector<Heard> heardByWhisper(const QList<Rendition>& list, const QString& folder,
                                  const QString& doubtFolder = {}) {
    WhisperSpeechRecognizer::Configuration configuration{folder};
    configuration.doubtModelFolder = doubtFolder;
    configuration.threads = test::modelThreads(configuration.threads);
    WhisperSpeechRecognizer recognizer(
        std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()),
        std::move(configuration));
    EXPECT_TRUE(recognizer.waitUntilLoaded());
    std::vector<Heard> heard;
    for (const Rendition& rendition : list)
        heard.push_back(test::hearAsTranscriber(recognizer, rendition.pcm, test::corpusCanvasNames()));
    return heard;
}

std::vector<Heard> heardByPocketsphinx(const QList<Rendition>& list) {
    std::vector<Heard> heard(static_cast<std::size_t>(list.size()));
    const auto recogniseRange = [&](qsizetype from) {
        PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::dictation());
        for (qsizetype i = from; i < list.size(); i += 2)
            heard[static_cast<std::size_t>(i)] =
                test::hearAsTranscriber(recognizer, list.at(i).pcm, test::corpusCanvasNames());
    };
    auto other = std::async(std::launch::async, recogniseRange, 1);
    recogniseRange(0);
    other.get();
    return heard;
}

bool synthesisersMissing() {
    for (const char* program : {"espeak-ng", "flite", "text2wave"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) return true;
    return false;
}

TEST(WhisperCommandCorpus, FreeTasksAreAuthorisedAsSaidAndNothingElse) {
    // Guards the added rows: the exact words act, and the calls they never ask for do not.
    for (const CorpusCommand& command : test::freeTaskCommands()) {
        EXPECT_TRUE(test::applicationAuthorises(command.asked, command.spoken)) << command.spoken.toStdString();
        for (const test::CorpusCall& call : command.never)
            EXPECT_FALSE(test::applicationAuthorises(call, command.spoken)) << command.spoken.toStdString();
    }
}

TEST(WhisperCommandCorpus, ACompoundHeardSplitOrJoinedIsTheWordsTheCallWrites) {
    // "timeout" heard as "time out": only the spacing differs, so the prompt is the user's
    // words; another card, an added clause or a lost word is still refused.
    const CorpusCommand& timeout = test::freeTaskCommands().at(8);
    ASSERT_TRUE(timeout.asked.args.value("text").toString().contains("timeout"));
    EXPECT_TRUE(test::applicationAuthorises(timeout.asked, "Tell Juno to set the time out to thirty seconds."));
    for (const test::CorpusCall& call : timeout.never)
        EXPECT_FALSE(test::applicationAuthorises(call, "Tell Juno to set the time out to thirty seconds."));
    EXPECT_FALSE(test::applicationAuthorises(timeout.asked, "Tell Juno to set the time to thirty seconds."));
    EXPECT_FALSE(test::applicationAuthorises(timeout.asked, "Tell Juno to set the time out to forty seconds."));
    // And the other way: the call splits what the recogniser joined.
    test::CorpusCall split = timeout.asked;
    split.args.insert("text", "set the time out to thirty seconds");
    EXPECT_TRUE(test::applicationAuthorises(split, "Tell Juno to set the timeout to thirty seconds."));
}

TEST(WhisperCommandCorpus, OtherWordingIsAuthorisedAsSaidAndNothingElse) {
    for (const CorpusCommand& command : test::otherWordingCommands()) {
        EXPECT_EQ(test::applicationAuthorises(command.asked, command.spoken), command.acts)
            << command.spoken.toStdString();
        for (const test::CorpusCall& call : command.never)
            EXPECT_FALSE(test::applicationAuthorises(call, command.spoken)) << command.spoken.toStdString();
    }
}

TEST(WhisperCommandCorpus, WordsThatSoundLikeANameAuthoriseNothing) {
    // Guards those rows: as said they name no card; the same request naming one acts.
    for (const CorpusCommand& command : test::nameLikeCommands()) {
        EXPECT_FALSE(test::applicationAuthorises(command.asked, command.spoken)) << command.spoken.toStdString();
        for (const test::CorpusCall& call : command.never)
            EXPECT_FALSE(test::applicationAuthorises(call, command.spoken)) << command.spoken.toStdString();
    }
    EXPECT_TRUE(test::applicationAuthorises(test::nameLikeCommands().at(0).asked,
                                            QStringLiteral("tell grok to fix the block in the parser")));
    EXPECT_TRUE(
        test::applicationAuthorises(test::nameLikeCommands().at(2).asked, QStringLiteral("open an opencode terminal")));
}

// One voice of each synthesiser: every command and free task heard by the default model
// and judged by the application's gate.
TEST(WhisperCommandCorpus, CommandsHeardByTheModelAreAuthorisedAsSaid) {
    if (synthesisersMissing())
        GTEST_FAIL() << "espeak-ng, flite or festival is missing (scripts/bootstrap installs them)";
    const QString model = SpeechModelStore::repositoryFor(SpeechModelStore::defaultSize());
    const QString folder = test::whisperModelFolder(model);
    ASSERT_FALSE(folder.isEmpty());
    const QList<Rendition> list = renditions(true);
    const Tally tally = judge(list, heardByWhisper(list, folder));
    print(qPrintable(model), tally);
    EXPECT_TRUE(tally.wrong.isEmpty()) << tally.wrong.join(QLatin1Char('\n')).toStdString();
    // A floor under what it does today (142 of this slice, the model's other tellings weighed
    // as the application weighs them), so that a change that loses ground fails; most of what
    // it misses is misheard (see the missed lines). The matrix kernels the processor picks move
    // a borderline rendition or two (140 with AVX-512's, 142 with the older ones', 141 of those on one thread), so the
    // floor leaves that room: a floor that holds on one processor only fails a contributor's desktop.
    EXPECT_GE(tally.right * 100, tally.total * 82);
}

// The renditions heard by the model QM_CORPUS_MODEL names (the default one otherwise) and,
// for what it doubts, the one QM_CORPUS_DOUBT_MODEL names, and the tally printed.
void printHeardByTheChosenModels(const QList<Rendition>& list) {
    const QString model =
        qEnvironmentVariable("QM_CORPUS_MODEL", SpeechModelStore::repositoryFor(SpeechModelStore::defaultSize()));
    const QString folder = test::whisperModelFolder(model);
    ASSERT_FALSE(folder.isEmpty());
    const QString doubtModel = qEnvironmentVariable("QM_CORPUS_DOUBT_MODEL");
    const QString doubtFolder = doubtModel.isEmpty() ? QString() : test::whisperModelFolder(doubtModel);
    ASSERT_EQ(doubtModel.isEmpty(), doubtFolder.isEmpty());
    const QString label = doubtModel.isEmpty() ? model : model + QStringLiteral(", in doubt ") + doubtModel;
    print(qPrintable(label), judge(list, heardByWhisper(list, folder, doubtFolder)));
}

// Not run by default: all nine voices at both speeds, on the model (QM_CORPUS_MODEL chooses
// which; QM_CORPUS_DOUBT_MODEL a larger one for what it doubts) and, for comparison, on
// pocketsphinx.
// testVoice --gtest_also_run_disabled_tests --gtest_filter='*WhisperCommandCorpus.DISABLED*'
TEST(WhisperCommandCorpus, DISABLED_WholeCorpusOnTheModel) {
    if (synthesisersMissing())
        GTEST_FAIL() << "espeak-ng, flite or festival is missing (scripts/bootstrap installs them)";
    printHeardByTheChosenModels(renditions(false));
}

// Not run by default: commands worded otherwise than the corpus's, for what a change to the
// recogniser does beyond the sentences it was measured on.
TEST(WhisperCommandCorpus, DISABLED_OtherWordingOnTheModel) {
    if (synthesisersMissing())
        GTEST_FAIL() << "espeak-ng, flite or festival is missing (scripts/bootstrap installs them)";
    printHeardByTheChosenModels(renditions(false, true));
}

TEST(WhisperCommandCorpus, DISABLED_WholeCorpusOnPocketsphinx) {
    if (synthesisersMissing())
        GTEST_FAIL() << "espeak-ng, flite or festival is missing (scripts/bootstrap installs them)";
    const QList<Rendition> list = renditions(false);
    print("pocketsphinx", judge(list, heardByPocketsphinx(list)));
}

}  // namespace
}  // namespace qm::whispercommandcorpustests
