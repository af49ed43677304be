#include "Voice/Speech/WhisperSpeechRecognizer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <malloc.h>
#include <QElapsedTimer>

#include "LocalModels/Tensors/TensorKernels.h"
#include "LocalModels/Whisper/WhisperTranscriber.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechLog.h"
#include "Voice/Speech/SpokenFormPolicy.h"
#include "Voice/Speech/SpokenNamePolicy.h"
#include "Voice/Speech/SpokenVerbPolicy.h"
#include "Voice/Speech/VoiceLevel.h"

namespace qm {

namespace {

// The transcriber ends a long segment itself and carries what follows into the next; were the
// model's bound the sooner, the words between the two would reach neither final.
static_assert(LiveTranscriber::maximumSegmentSeconds < WhisperSpeechRecognizer::maximumHeardSeconds);

constexpr int kWhisperRate = 16000;
static_assert(kVoiceFrameSamples == kWhisperRate / 50);
// Less voice than this in a segment is a cough or a click, never a request.
constexpr double kLeastVoiceSeconds = 0.2;
// What the model hears before a segment's first voice: a word's soft onset, and the short quiet
// a recording of one utterance begins with.
constexpr std::size_t kPreRollSamples = kWhisperRate / 2;

// Below this mean log probability a greedy telling is in doubt; measured on the spoken corpus.
constexpr double kDoubtfulLogProbability = -0.3;
constexpr int kFallbackBeams = 4;

// The model's own verdicts: "no speech", and words too unsure to stand.
constexpr double kNoSpeechProbability = 0.6;
constexpr double kUnheardLogProbability = -1.5;
// A word the model gave less than even odds to (0.4): heard, but perhaps as another word.
constexpr double kUnsureWordLogProbability = -0.92;

// The final's words among those the model was unsure of, as the final writes them (a "3"
// the final says "three"); a name put back in their stead by the model's own weighing is no
// longer in doubt. The names it was told are not judged so: the bias writes a name the model
// alone gives little (kept only where the model finds it nearly as likely as its own word), and
// the doubt about a name is whether another sounds like it or another hearing differs.
QStringList unsureWords(const std::vector<WhisperTranscriber::HeardWord>& heard, const QString& final,
                        const QStringList& names) {
    QStringList said;
    for (const SpokenNamePolicy::Word& word : SpokenNamePolicy::wordsOf(final)) said.append(word.text);
    QStringList named;
    for (const QString& name : names)
        for (const SpokenNamePolicy::Word& word : SpokenNamePolicy::wordsOf(name)) named.append(word.text);
    QStringList unsure;
    for (const WhisperTranscriber::HeardWord& word : heard) {
        if (word.logProbability >= kUnsureWordLogProbability) continue;
        for (const SpokenNamePolicy::Word& spoken : SpokenNamePolicy::wordsOf(SpokenFormPolicy::spokenForm(word.text)))
            if (said.contains(spoken.text) && !named.contains(spoken.text) && !unsure.contains(spoken.text))
                unsure.append(spoken.text);
    }
    return unsure;
}

// Words heard but in doubt. What the model calls no speech, could not hear or heard as a loop
// is not heard again: beams would find words in noise ("Cursor, Grok" in hiss).
bool doubtful(const WhisperTranscriber::Transcription& heard) {
    return heard.noSpeechProbability <= kNoSpeechProbability && !heard.repetitive && !heard.cutShort &&
           heard.averageLogProbability >= kUnheardLogProbability &&
           heard.averageLogProbability < kDoubtfulLogProbability;
}

// Words the model could not hear: a loop, its token bound, or too unsure to stand.
bool unheard(const WhisperTranscriber::Transcription& heard) {
    return heard.repetitive || heard.cutShort || heard.averageLogProbability < kUnheardLogProbability;
}

// Why the model's words are given as no words, for the log ("" when they stand): an empty
// final says which check dropped it.
const char* droppedBecause(const WhisperTranscriber::Transcription& heard, bool noSpeech) {
    if (noSpeech) return "no-speech";
    if (heard.repetitive) return "loop";
    if (heard.cutShort) return "token-bound";
    if (heard.averageLogProbability < kUnheardLogProbability) return "unsure";
    return "";
}

struct VoiceActivity {
    double voicedSeconds = 0;
    bool voicedAtStart = false;
};

// General words of a coding agent's work, as they are written ("README", "timeout").
const QStringList kDeveloperWords{"login",    "logout",  "timeout",  "debug",    "logging", "config",   "README",
                                  "database", "retries", "upload",   "parser",   "build",   "tests",    "commit",
                                  "branch",   "merge",   "refactor", "endpoint", "API",     "function", "error"};

// A sentence of the kind the user says, with the words agents are told most: a list alone
// pulls the model into lists, and names joined by "or" put an "or" into what it hears.
QString namesSentence(const QStringList& writtenNames) {
    if (writtenNames.isEmpty()) return {};
    QStringList names = writtenNames.mid(0, 40);
    const QString first = names.takeFirst();
    if (names.isEmpty()) return first + QLatin1Char('.');
    return first + QStringLiteral(", tell ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(" to run the tests or update the README.");
}

// Two names (or glossary words) one after the other with only a comma between them: the
// prompt read back.
bool readsBackNames(const QString& text, const QStringList& names) {
    bool previousIsName = false;
    for (const QString& segment : text.split(QLatin1Char(','))) {
        QString words = segment.trimmed();
        while (!words.isEmpty() && !words.back().isLetterOrNumber()) words.chop(1);
        const auto matches = [&](const QString& name) { return words.compare(name, Qt::CaseInsensitive) == 0; };
        const bool isName = std::ranges::any_of(names, matches) || std::ranges::any_of(kDeveloperWords, matches);
        if (isName && previousIsName) return true;
        previousIsName = isName;
    }
    return false;
}

// The names as said: "Claude" of "Claude Code", "Grok" of "Grok Build". A product's second
// word ("Code", "Build") is a word users say on its own.
QStringList spokenNames(const QStringList& names) {
    QStringList spoken;
    for (const QString& name : names) {
        const QString first = name.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        if (!first.isEmpty() && !spoken.contains(first)) spoken.append(first);
    }
    return spoken;
}

VoiceActivity voiceActivity(const std::vector<std::int16_t>& pcm) {
    VoiceActivity activity;
    for (std::size_t start = 0; start + kVoiceFrameSamples <= pcm.size(); start += kVoiceFrameSamples) {
        if (!voicedFrame(pcm.data() + start)) continue;
        activity.voicedSeconds += kVoiceFrameSeconds;
        // Voice in the segment's first 100 ms: it began in the middle of speech.
        if (start < static_cast<std::size_t>(kWhisperRate / 10)) activity.voicedAtStart = true;
    }
    return activity;
}

// The model of a folder, or the sentence saying why not. A model too large for this computer's
// memory is refused as a bad one is: the loader's thread must not end the application.
std::expected<std::unique_ptr<WhisperTranscriber>, QString> loadModel(const QString& folder) {
    try {
        auto loaded = WhisperTranscriber::load(folder);
        if (!loaded) return std::unexpected(describe(loaded.error()));
        return std::move(*loaded);
    } catch (const std::bad_alloc&) {
        return std::unexpected(QStringLiteral("The model is too large for this computer's memory."));
    } catch (const std::length_error&) {
        return std::unexpected(QStringLiteral("The model is too large for this computer's memory."));
    }
}

}  // namespace

// The model and the thread it runs on: jobs run one at a time, in order.
class WhisperSpeechRecognizer::Engine {
public:
    explicit Engine(WhisperSpeechRecognizer::Configuration configuration) : m_configuration(std::move(configuration)) {
        m_thread = std::thread([this] { run(); });
        post([this] {
            TensorKernels::setThreadCount(m_configuration.threads);
            auto loaded = loadModel(m_configuration.modelFolder);
            std::unique_ptr<WhisperTranscriber> second;
            QString secondProblem;
            if (loaded && !m_configuration.doubtModelFolder.isEmpty()) {
                // Without it the first model hears alone, as it would with none given.
                auto doubt = loadModel(m_configuration.doubtModelFolder);
                if (doubt) {
                    second = std::move(*doubt);
                } else {
                    secondProblem = doubt.error();
                    qCWarning(lcSpeech, "whisper second model unavailable problem=%s", qUtf8Printable(secondProblem));
                }
            }
            {
                const std::scoped_lock lock(m_mutex);
                m_doubtTranscriber = std::move(second);
                if (loaded) {
                    m_transcriber = std::move(*loaded);
                    qCInfo(lcSpeech, "whisper loaded threads=%d second=%d", m_configuration.threads,
                           m_doubtTranscriber ? 1 : 0);
                } else {
                    qCWarning(lcSpeech, "whisper unavailable problem=%s", qUtf8Printable(loaded.error()));
                }
                m_loadEnded = true;
                m_changed.notify_all();
            }
            if (const auto& told = m_configuration.loadEnded) {
                told(m_configuration.modelFolder, loaded ? QString() : loaded.error());
                if (loaded && !m_configuration.doubtModelFolder.isEmpty())
                    told(m_configuration.doubtModelFolder, secondProblem);
            }
        });
    }

    ~Engine() {
        {
            const std::scoped_lock lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
            m_changed.notify_all();
        }
        m_thread.join();
    }

    void post(std::function<void()> job) {
        const std::scoped_lock lock(m_mutex);
        if (m_stopping) return;
        m_jobs.push_back(std::move(job));
        m_changed.notify_all();
    }

    bool waitUntilLoaded() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_loadEnded || m_stopping; });
        return m_transcriber != nullptr;
    }

    bool loaded() {
        const std::scoped_lock lock(m_mutex);
        return m_transcriber != nullptr;
    }

    // On the engine's thread only.
    const WhisperTranscriber* transcriber() const { return m_transcriber.get(); }
    const WhisperTranscriber* doubtTranscriber() const { return m_doubtTranscriber.get(); }
    const WhisperSpeechRecognizer::Configuration& configuration() const { return m_configuration; }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping) break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
        // The model goes with the thread: its mapping and buffers are released here.
        {
            const std::scoped_lock lock(m_mutex);
            m_transcriber.reset();
            m_doubtTranscriber.reset();
        }
        // The allocator keeps what the networks' buffers freed for the process; hundreds of
        // megabytes stayed resident after voice ended without this.
        malloc_trim(0);
    }

    WhisperSpeechRecognizer::Configuration m_configuration;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    bool m_loadEnded = false;
    std::unique_ptr<WhisperTranscriber> m_transcriber;
    // Written by the loading job before m_transcriber, read on the engine's thread only.
    std::unique_ptr<WhisperTranscriber> m_doubtTranscriber;
    std::thread m_thread;
};

class WhisperSpeechRecognizer::Segment final : public SpeechRecognitionSegment,
                                               public std::enable_shared_from_this<Segment> {
public:
    Segment(std::shared_ptr<Engine> engine, SpeechResultHandler handler, QString prompt, QStringList names)
        : m_engine(engine),
          m_maximumSeconds(engine->configuration().maximumSeconds),
          m_handler(std::move(handler)),
          m_prompt(std::move(prompt)),
          m_names(std::move(names)) {}

    void attach(std::shared_ptr<SpeechRecognitionSegment> streaming) { m_streaming = std::move(streaming); }

    void append(const SpeechCaptureBuffer& buffer) override {
        std::shared_ptr<SpeechRecognitionSegment> streaming;
        bool overLength = false;
        {
            const std::scoped_lock lock(m_mutex);
            if (m_ended) return;
            const std::vector<std::int16_t> pcm = buffer.monoPcm16k();
            const auto bound = static_cast<std::size_t>(m_maximumSeconds * kWhisperRate);
            const std::size_t room = bound > m_audio.size() ? bound - m_audio.size() : 0;
            const std::size_t appended = std::min(room, pcm.size());
            m_audio.insert(m_audio.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(appended));
            keepPreRollOnlyLocked(appended);
            overLength = m_audio.size() >= bound;
            streaming = m_streaming;
        }
        if (streaming) streaming->append(buffer);
        if (overLength) endAudio();
    }

    void endAudio() override {
        std::shared_ptr<SpeechRecognitionSegment> streaming;
        {
            const std::scoped_lock lock(m_mutex);
            if (m_ended) return;
            m_ended = true;
            streaming = m_streaming;
        }
        if (streaming) streaming->endAudio();
        if (engineLoaded()) transcribe();
    }

    void cancel() override {
        std::shared_ptr<SpeechRecognitionSegment> streaming;
        {
            const std::scoped_lock lock(m_mutex);
            m_cancelled = true;
            m_ended = true;
            streaming = std::exchange(m_streaming, nullptr);
        }
        if (streaming) streaming->cancel();
    }

    // From the streaming recogniser, on its thread.
    void streamingResult(std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError> error) {
        {
            const std::scoped_lock lock(m_mutex);
            if (m_cancelled || m_finalSent) return;
            if (error) {
                m_finalSent = true;
            } else if (result && result->isFinal) {
                if (m_transcribing) return;
                if (!engineLoaded()) {
                    // The model is not there: the streaming recogniser's words serve.
                    m_finalSent = true;
                } else {
                    // It ended the segment itself.
                    m_ended = true;
                    m_streamingFinalWordsLost = result->wordsLostAtStart;
                }
            }
        }
        if (result && result->isFinal && engineLoaded()) {
            transcribe();
            return;
        }
        m_handler(std::move(result), std::move(error));
    }

private:
    // A segment begins as the last one ends, so seconds of quiet (while the request before ran,
    // or the user paused) may come before the words: until a voice is heard the model keeps only
    // the last moment of them, so it hears the words as a recording of them alone, not after a
    // long silence that shifts what it makes of them, and its bound counts from the voice.
    // The capture may hand on less than a frame at a time (the echo suppressor's 10 ms blocks):
    // the frames looked at end in the new samples and may begin in the ones before them.
    void keepPreRollOnlyLocked(std::size_t appended) {
        if (m_voiceHeard) return;
        const std::size_t span = std::min(m_audio.size(), appended + kVoiceFrameSamples);
        for (std::size_t start = m_audio.size() - span; start + kVoiceFrameSamples <= m_audio.size();
             start += kVoiceFrameSamples / 4)
            if (voicedFrame(m_audio.data() + start)) {
                m_voiceHeard = true;
                return;
            }
        if (m_audio.size() > kPreRollSamples)
            m_audio.erase(m_audio.begin(), m_audio.end() - static_cast<std::ptrdiff_t>(kPreRollSamples));
    }

    // One model's hearing of the segment: its encoding, the options it was heard with (the
    // prompt dropped when the model read it back) and its words.
    struct Hearing {
        const WhisperTranscriber* transcriber = nullptr;
        WhisperTranscriber::Audio audio;
        WhisperTranscriber::Options options;
        WhisperTranscriber::Transcription heard;
    };

    Hearing hearWith(const WhisperTranscriber& transcriber, const std::vector<float>& samples,
                     const WhisperTranscriber::Options& options) const {
        Hearing hearing{&transcriber, transcriber.encode(samples, options), options, {}};
        hearing.heard = transcriber.transcribe(hearing.audio, hearing.options);
        // A loop, or the prompt's names read back as a list ("OpenCode, Cursor, Grok
        // Build"): the model read its prompt instead of the audio. Heard again without it.
        if (!hearing.options.prompt.isEmpty() &&
            (hearing.heard.repetitive || hearing.heard.cutShort || readsBackNames(hearing.heard.text, m_names))) {
            hearing.options.prompt.clear();
            hearing.heard = transcriber.transcribe(hearing.audio, hearing.options);
        }
        return hearing;
    }

    // Beam search over the same encoding; the surer telling is kept. The one set aside, when
    // both are whole: a second hearing of the same words.
    QString hearAgainByBeams(Hearing& hearing) const {
        WhisperTranscriber::Options beamed = hearing.options;
        beamed.beams = kFallbackBeams;
        WhisperTranscriber::Transcription again = hearing.transcriber->transcribe(hearing.audio, beamed);
        const bool whole = !again.repetitive && !again.cutShort && !readsBackNames(again.text, m_names);
        if (!whole) return {};
        if (again.averageLogProbability > hearing.heard.averageLogProbability) std::swap(hearing.heard, again);
        return again.text;
    }

    void transcribe() {
        {
            const std::scoped_lock lock(m_mutex);
            if (m_transcribing || m_cancelled) return;
            m_transcribing = true;
        }
        const std::shared_ptr<Engine> engine = m_engine.lock();
        if (!engine) return;
        // The engine outlives every job it runs (it joins its thread first), so the job needs
        // no share of it: were a job to hold the last, the engine's thread would join itself.
        engine->post([self = shared_from_this(), running = engine.get()] { self->runModel(*running); });
    }

    // On the engine's thread.
    void runModel(const Engine& engine) {
        std::vector<std::int16_t> audio;
        {
            const std::scoped_lock lock(m_mutex);
            if (m_cancelled) return;
            audio = m_audio;
        }
        const VoiceActivity activity = voiceActivity(audio);
        SpeechRecognitionResult final;
        final.isFinal = true;
        const WhisperTranscriber* transcriber = engine.transcriber();
        if (transcriber && activity.voicedSeconds >= kLeastVoiceSeconds) {
            QElapsedTimer hearingTime;
            hearingTime.start();
            std::vector<float> samples(audio.size());
            for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = static_cast<float>(audio[i]) / 32768.0f;
            WhisperTranscriber::Options options;
            options.language = engine.configuration().language;
            options.prompt = m_prompt;
            options.vocabulary = spokenNames(m_names);
            Hearing hearing = hearWith(*transcriber, samples, options);
            const double firstLogProbability = hearing.heard.averageLogProbability;
            // Doubtful words are heard again: by the larger model when there is one, whose
            // words then stand unless it could not hear them either; else by beam search, which
            // finds what a first guess gone astray hid ("Ascopen Codex" for "ask opencode"), at
            // a few beams' cost only then.
            const WhisperTranscriber* second = engine.doubtTranscriber();
            QStringList setAside;
            if (doubtful(hearing.heard) && second) {
                Hearing again = hearWith(*second, samples, options);
                if (!unheard(again.heard)) {
                    setAside.append(hearing.heard.text);
                    hearing = std::move(again);
                }
            }
            if (doubtful(hearing.heard)) setAside.append(hearAgainByBeams(hearing));
            const WhisperTranscriber::Transcription& heard = hearing.heard;
            // The model's own verdict, as it was trained to give it: no speech, and words it
            // is unsure of; or words that loop, which only noise makes of it.
            const bool noSpeech =
                heard.noSpeechProbability > kNoSpeechProbability && heard.averageLogProbability < -1.0;
            const char* dropped = droppedBecause(heard, noSpeech);
            qCInfo(
                lcSpeech,
                "whisper final chars=%lld voiced=%.2f noSpeech=%.2f logProbability=%.2f first=%.2f loops=%d second=%d "
                "ms=%lld%s%s",
                static_cast<long long>(heard.text.size()), activity.voicedSeconds, heard.noSpeechProbability,
                heard.averageLogProbability, firstLogProbability, heard.repetitive ? 1 : 0,
                hearing.transcriber == second ? 1 : 0, static_cast<long long>(hearingTime.elapsed()),
                *dropped ? " dropped=" : "", dropped);
            if (!*dropped) {
                // A request's verb, then a name misheard as other words where a request names
                // a card, weighed by the model on the same audio.
                // Weighed under the names' sentence alone: the glossary tilts the model's
                // reckoning between two names ("Claudex" weighed as Claude over Codex).
                WhisperTranscriber::Options weighing = hearing.options;
                if (!weighing.prompt.isEmpty()) weighing.prompt = namesSentence(m_names);
                const SpokenNamePolicy::Weigh weigh = [&](const QStringList& texts) {
                    return hearing.transcriber->weigh(hearing.audio, weighing, texts);
                };
                const QString verbed = SpokenVerbPolicy::withVerbPutBack(heard.text, weigh);
                const QString named = SpokenNamePolicy::withNamesPutBack(verbed, spokenNames(m_names), weigh);
                // The gate reads words as they were said, as a streaming recogniser gives them.
                final.text = SpokenFormPolicy::spokenForm(named);
                final.unsureWords = unsureWords(hearing.transcriber->wordsOf(heard), final.text, m_names);
                // Each telling set aside is put in the same form first, its verb and names weighed
                // back on the same audio: a name the final had put back is no second hearing.
                for (const QString& other : std::as_const(setAside)) {
                    if (other.trimmed().isEmpty()) continue;
                    const QString said = SpokenFormPolicy::spokenForm(SpokenNamePolicy::withNamesPutBack(
                        SpokenVerbPolicy::withVerbPutBack(other.trimmed(), weigh), spokenNames(m_names), weigh));
                    if (!said.isEmpty() && said.compare(final.text, Qt::CaseInsensitive) != 0 &&
                        !final.otherHearings.contains(said))
                        final.otherHearings.append(said);
                }
            }
        } else if (transcriber) {
            qCInfo(lcSpeech, "whisper final chars=0 voiced=%.2f dropped=little-voice", activity.voicedSeconds);
        }
        // Words after lost speech stand for nothing; a segment that heard no words lost none,
        // whatever sound (the tail of a card's sound past the user's words) it began in.
        final.wordsLostAtStart = activity.voicedAtStart && !final.text.isEmpty();
        {
            const std::scoped_lock lock(m_mutex);
            if (m_cancelled || m_finalSent) return;
            m_finalSent = true;
        }
        m_handler(final, std::nullopt);
    }

    bool engineLoaded() const {
        const std::shared_ptr<Engine> engine = m_engine.lock();
        return engine && engine->loaded();
    }

    // Gone once the recogniser is: a segment then hears nothing more.
    std::weak_ptr<Engine> m_engine;
    double m_maximumSeconds = 0;
    SpeechResultHandler m_handler;
    QString m_prompt;
    QStringList m_names;
    std::mutex m_mutex;
    std::shared_ptr<SpeechRecognitionSegment> m_streaming;
    std::vector<std::int16_t> m_audio;
    bool m_ended = false;
    bool m_cancelled = false;
    bool m_transcribing = false;
    bool m_finalSent = false;
    bool m_streamingFinalWordsLost = false;
    bool m_voiceHeard = false;
};

WhisperSpeechRecognizer::WhisperSpeechRecognizer(std::unique_ptr<SpeechRecognizer> streaming,
                                                 Configuration configuration)
    : m_streaming(std::move(streaming)),
      m_engine(std::make_shared<Engine>(configuration)),
      m_configuration(std::move(configuration)) {}

WhisperSpeechRecognizer::~WhisperSpeechRecognizer() = default;

QString WhisperSpeechRecognizer::localeIdentifier() const { return m_streaming->localeIdentifier(); }

bool WhisperSpeechRecognizer::isAvailable() const { return m_streaming->isAvailable(); }

bool WhisperSpeechRecognizer::waitUntilLoaded() const { return m_engine->waitUntilLoaded(); }

QString WhisperSpeechRecognizer::promptFor(const QStringList& writtenNames) {
    if (writtenNames.isEmpty()) return {};
    // The words a request to a coding agent is made of, which a model trained on other speech
    // hears as other words ("Logan", "the passer"): told as a glossary, not a sentence it
    // could copy, before the names' sentence, which counts most as the latest.
    return QStringLiteral("Glossary: ") + kDeveloperWords.join(QStringLiteral(", ")) + QStringLiteral(". ") +
           namesSentence(writtenNames);
}

std::shared_ptr<SpeechRecognitionSegment> WhisperSpeechRecognizer::begin(const SpeechRecognitionOptions& options,
                                                                         SpeechResultHandler handler) {
    auto segment =
        std::make_shared<Segment>(m_engine, std::move(handler), promptFor(options.writtenNames), options.writtenNames);
    std::weak_ptr<Segment> weak = segment;
    segment->attach(m_streaming->begin(
        options, [weak](std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError> error) {
            if (auto alive = weak.lock()) alive->streamingResult(std::move(result), std::move(error));
        }));
    return segment;
}

QFuture<TranscriptAlignment> WhisperSpeechRecognizer::align(std::vector<std::int16_t> pcm, const QString& text,
                                                            const QString& localText) {
    return m_streaming->align(std::move(pcm), text, localText);
}

}  // namespace qm
