#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QSet>
#include <QTemporaryDir>

#include "Voice/Speech/Linux/PhraseLanguageModel.h"
#include "Voice/Speech/Linux/PocketsphinxLibrary.h"
#include "Voice/Speech/Linux/SpokenPronunciationPolicy.h"

namespace qm {

namespace {

// How much of the mixed model's belief the expected phrases carry: high enough that a
// command said plainly wins over the general model's likelier near-homophones.
constexpr float kPhraseWeight = 0.7F;
const char* const kPhraseSearch = "phrases";
const char* const kOtherPhraseSearch = "other_phrases";
// The search pocketsphinx makes of the -lm model.
const char* const kGeneralSearch = "_default";
// Before its first word an utterance holds only the little silence the voice detector keeps.
// A start longer than this that fits silence badly (log-likelihood cost per 10 ms frame) is
// speech the search could not put into words; "do not close atlas" said quickly loses its
// "do not" this way. Words put in its place never start like that.
constexpr int kLostStartFrames = 28;
constexpr std::int64_t kLostStartCostPerFrame = 40'000;

}  // namespace

class PocketsphinxSpeechRecognizer::Worker {
public:
    // Nested rather than file-local: the worker holds one.
    struct SegmentState {
        SpeechResultHandler handler;
        bool reportsPartialResults = true;
        std::atomic<bool> cancelled = false;
        // Held while a result is handed over, so that cancel() returns only once no
        // handler runs any more.
        std::recursive_mutex gate;

        // By reference: GCC at -O2 takes the move of an empty optional for a read of
        // uninitialised memory.
        void report(const std::optional<SpeechRecognitionResult>& result,
                    const std::optional<SpeechRecognitionError>& error) {
            const std::scoped_lock lock(gate);
            if (cancelled.load()) return;
            handler(result, error);
        }
    };

    enum class Kind { begin, audio, end, align };
    struct Command {
        Kind kind;
        std::shared_ptr<SegmentState> segment;
        std::vector<std::int16_t> pcm;
        QStringList contextualStrings;
        // For an alignment: the text, and where its verdict goes.
        QString text;
        QString localText;
        std::shared_ptr<QPromise<TranscriptAlignment>> alignment;
    };

    // A check nobody will decide still answers: the text stands only on a verdict.
    static void answer(QPromise<TranscriptAlignment>& promise, const TranscriptAlignment& verdict) {
        promise.addResult(verdict);
        promise.finish();
    }

    explicit Worker(Configuration configuration) : m_configuration(std::move(configuration)) {
        m_thread = std::thread([this] { run(); });
    }
    ~Worker() {
        {
            const std::scoped_lock lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        for (const Command& command : m_commands)
            if (command.alignment) answer(*command.alignment, {});
        if (m_generalModel) m_ps->ngram_model_free(m_generalModel);
        if (m_decoder) m_ps->ps_free(m_decoder);
        if (m_config) m_ps->cmd_ln_free_r(m_config);
    }

    void post(Command command) {
        {
            const std::scoped_lock lock(m_mutex);
            m_commands.push_back(std::move(command));
        }
        m_wake.notify_one();
    }

private:
    void run() {
        for (;;) {
            Command command;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_commands.empty(); });
                if (m_stopping) return;
                command = std::move(m_commands.front());
                m_commands.pop_front();
            }
            handle(command);
        }
    }

    bool ensureDecoder() {
        if (m_decoder) return true;
        if (m_failedToLoad) return false;
        const QString model = m_configuration.modelDirectory;
        const QByteArray hmm = QFile::encodeName(model + QStringLiteral("/en-us"));
        QByteArray dict = QFile::encodeName(model + QStringLiteral("/cmudict-en-us.dict"));
        const QByteArray lm = QFile::encodeName(model + QStringLiteral("/en-us.lm.bin"));
        QByteArray kws;
        // The decoder reads its files while it starts; they are gone once it has, so a
        // process that ends without unwinding leaves nothing in the temporary folder.
        std::optional<QTemporaryDir> files;
        if (!m_configuration.keywords.isEmpty()) {
            files.emplace();
            if (!files->isValid()) {
                m_failedToLoad = true;
                return false;
            }
            QFile dictionary(files->filePath(QStringLiteral("keywords.dict")));
            QFile list(files->filePath(QStringLiteral("keywords.list")));
            if (!dictionary.open(QIODevice::WriteOnly) || !list.open(QIODevice::WriteOnly)) {
                m_failedToLoad = true;
                return false;
            }
            for (const Keyword& keyword : m_configuration.keywords) {
                dictionary.write(
                    (keyword.word + QLatin1Char(' ') + keyword.pronunciation + QLatin1Char('\n')).toUtf8());
                list.write((keyword.word + QStringLiteral(" /%1/\n").arg(keyword.threshold, 0, 'g', 3)).toUtf8());
            }
            dictionary.close();
            list.close();
            dict = QFile::encodeName(dictionary.fileName());
            kws = QFile::encodeName(list.fileName());
        }
        m_ps = PocketsphinxLibrary::load();
        if (!m_ps) {
            m_failedToLoad = true;
            return false;
        }
        if (kws.isEmpty()) {
            m_config = m_ps->cmd_ln_init(nullptr, m_ps->ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                                         "-dict", dict.constData(), nullptr);
        } else {
            m_config = m_ps->cmd_ln_init(nullptr, m_ps->ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                                         dict.constData(), "-kws", kws.constData(), nullptr);
        }
        if (m_config) m_decoder = m_ps->ps_init(m_config);
        if (!m_decoder) m_failedToLoad = true;
        return m_decoder != nullptr;
    }

    // Adds the phrases' unknown words to the dictionary and mixes a model of the phrases
    // with the general one; the same phrases again change nothing, and the last two lists
    // keep their models, so moving between a request's phrases and the commands heard over
    // media builds nothing. Phrases holding a word with no pronunciation are left out.
    void expect(const QStringList& contextualStrings) {
        if (contextualStrings == m_expected) return;
        m_expected = contextualStrings;
        m_names.clear();
        QList<QStringList> phrases;
        for (const QString& phrase : contextualStrings) {
            const QStringList words = SpokenPronunciationPolicy::dictionaryWords(phrase);
            if (!words.isEmpty() && std::ranges::all_of(words, [this](const QString& word) { return know(word); }))
                phrases.append(words);
            if (words.size() == 1) m_names.insert(words.first());
        }
        if (phrases.isEmpty()) {
            m_ps->ps_set_search(m_decoder, kGeneralSearch);
            return;
        }
        for (const BuiltSearch& built : m_builtSearches)
            if (built.phrases == contextualStrings) {
                m_ps->ps_set_search(m_decoder, built.name);
                m_activePhraseSearch = built.name;
                return;
            }
        // The slot the active search is not in.
        const std::size_t slot = m_builtSearches[0].name == m_activePhraseSearch ? 1 : 0;
        BuiltSearch& target = m_builtSearches[slot];
        target.phrases.clear();
        if (!m_generalModel) {
            const QByteArray general =
                QFile::encodeName(m_configuration.modelDirectory + QStringLiteral("/en-us.lm.bin"));
            m_generalModel =
                m_ps->ngram_model_read(m_config, general.constData(), NGRAM_AUTO, m_ps->ps_get_logmath(m_decoder));
        }
        // Read at once, then gone with the folder.
        const QTemporaryDir files;
        QFile file(files.filePath(QStringLiteral("phrases.arpa")));
        if (!m_generalModel || !files.isValid() || !file.open(QIODevice::WriteOnly) ||
            file.write(PhraseLanguageModel::arpa(phrases)) < 0) {
            m_ps->ps_set_search(m_decoder, kGeneralSearch);
            return;
        }
        file.close();
        const QByteArray path = QFile::encodeName(file.fileName());
        ngram_model_t* phraseModel =
            m_ps->ngram_model_read(m_config, path.constData(), NGRAM_ARPA, m_ps->ps_get_logmath(m_decoder));
        if (!phraseModel) {
            m_ps->ps_set_search(m_decoder, kGeneralSearch);
            return;
        }
        // The set holds its own references to both.
        ngram_model_t* models[] = {m_generalModel, phraseModel};
        char general[] = "general";
        char expected[] = "expected";
        char* names[] = {general, expected};
        const float32 weights[] = {1.0F - kPhraseWeight, kPhraseWeight};
        ngram_model_t* mixed = m_ps->ngram_model_set_init(m_config, models, names, weights, 2);
        m_ps->ngram_model_free(phraseModel);
        if (!mixed) {
            m_ps->ps_set_search(m_decoder, kGeneralSearch);
            return;
        }
        const bool set = m_ps->ps_set_lm(m_decoder, target.name, mixed) == 0;
        m_ps->ngram_model_free(mixed);
        m_ps->ps_set_search(m_decoder, set ? target.name : kGeneralSearch);
        if (!set) return;
        target.phrases = contextualStrings;
        m_activePhraseSearch = target.name;
    }

    // Whether the dictionary has the word, adding it with the product's or espeak-ng's
    // pronunciation when it does not.
    bool know(const QString& word) {
        if (const auto known = m_known.constFind(word); known != m_known.constEnd()) return *known;
        const QByteArray spelled = word.toUtf8();
        bool known = false;
        if (char* found = m_ps->ps_lookup_word(m_decoder, spelled.constData())) {
            m_ps->ckd_free(found);
            known = true;
        } else {
            QStringList pronunciations = SpokenPronunciationPolicy::productPronunciations(word);
            if (pronunciations.isEmpty())
                if (const auto spoken =
                        SpokenPronunciationPolicy::fromEspeak(SpokenPronunciationPolicy::espeakPhonemes(word)))
                    pronunciations.append(*spoken);
            for (qsizetype i = 0; i < pronunciations.size(); ++i) {
                const QByteArray entry = i == 0 ? spelled : spelled + '(' + QByteArray::number(i + 1) + ')';
                const QByteArray phones = pronunciations.at(i).toLatin1();
                if (m_ps->ps_add_word(m_decoder, entry.constData(), phones.constData(), FALSE) >= 0) known = true;
            }
        }
        m_known.insert(word, known);
        return known;
    }

    void finishUtterance(bool report) {
        if (!m_current) return;
        m_ps->ps_end_utt(m_decoder);
        std::shared_ptr<SegmentState> segment = std::exchange(m_current, nullptr);
        if (!report) return;
        SpeechRecognitionResult final{{}, true};
        if (m_configuration.keywords.isEmpty()) {
            std::int32_t score = 0;
            const char* hypothesis = m_ps->ps_get_hyp(m_decoder, &score);
            final.text = SpokenPronunciationPolicy::joinSplitNames(
                hypothesis ? QString::fromUtf8(hypothesis).trimmed() : QString(), m_names);
            final.wordsLostAtStart = !final.text.isEmpty() && lostSpeechAtStart();
        }
        segment->report(final, std::nullopt);
    }

    // Whether the silence the best path starts with swallowed speech.
    bool lostSpeechAtStart() {
        ps_seg_t* first = m_ps->ps_seg_iter(m_decoder);
        if (!first) return false;
        bool lost = false;
        if (std::strcmp(m_ps->ps_seg_word(first), "<s>") == 0) {
            int start = 0;
            int end = 0;
            m_ps->ps_seg_frames(first, &start, &end);
            std::int32_t acoustic = 0;
            std::int32_t language = 0;
            std::int32_t backoff = 0;
            m_ps->ps_seg_prob(first, &acoustic, &language, &backoff);
            const int frames = end - start + 1;
            lost = frames >= kLostStartFrames && -std::int64_t(acoustic) >= kLostStartCostPerFrame * frames;
        }
        m_ps->ps_seg_free(first);
        return lost;
    }

    void align(const Command& command) {
        TranscriptAlignment verdict;
        if (ensureDecoder()) {
            if (!m_aligner) {
                const QString dictionary = m_configuration.modelDirectory + QStringLiteral("/cmudict-en-us.dict");
                m_aligner = std::make_unique<PocketsphinxTranscriptAligner>(m_configuration.modelDirectory, dictionary);
            }
            const QStringList words = SpokenPronunciationPolicy::dictionaryWords(command.text);
            bool known = true;
            for (const QString& word : words) {
                if (!know(word)) {
                    known = false;
                    continue;
                }
                const QByteArray spelled = word.toUtf8();
                if (char* phones = m_ps->ps_lookup_word(m_decoder, spelled.constData())) {
                    known = m_aligner->addWord(word, QString::fromLatin1(phones)) && known;
                    m_ps->ckd_free(phones);
                }
            }
            // The names a request may give: the single words among the expected phrases.
            QStringList names;
            for (const QString& phrase : m_expected) {
                const QStringList spelled = SpokenPronunciationPolicy::dictionaryWords(phrase);
                if (spelled.size() == 1 && m_known.value(spelled.first(), true)) names.append(spelled.first());
            }
            if (known)
                verdict = m_aligner->align(command.pcm, words, names,
                                           SpokenPronunciationPolicy::dictionaryWords(command.localText));
        }
        answer(*command.alignment, verdict);
    }

    void handle(const Command& command) {
        switch (command.kind) {
        case Kind::align: align(command); return;
        case Kind::begin:
            finishUtterance(false);
            if (!ensureDecoder()) {
                command.segment->report(std::nullopt,
                                        SpeechRecognitionError{QStringLiteral("The speech model could not be loaded."),
                                                               QStringLiteral("Pocketsphinx"), 1});
                return;
            }
            if (m_configuration.keywords.isEmpty()) expect(command.contextualStrings);
            if (m_ps->ps_start_utt(m_decoder) < 0) {
                command.segment->report(std::nullopt,
                                        SpeechRecognitionError{QStringLiteral("Speech recognition could not start."),
                                                               QStringLiteral("Pocketsphinx"), 2});
                return;
            }
            m_current = command.segment;
            m_lastHypothesis.clear();
            m_wasInSpeech = false;
            return;
        case Kind::end:
            if (m_current == command.segment) finishUtterance(!command.segment->cancelled.load());
            return;
        case Kind::audio: break;
        }
        if (m_current != command.segment || command.pcm.empty()) return;
        if (command.segment->cancelled.load()) {
            finishUtterance(false);
            return;
        }
        m_ps->ps_process_raw(m_decoder, command.pcm.data(), command.pcm.size(), FALSE, FALSE);
        std::int32_t score = 0;
        const char* hypothesis = m_ps->ps_get_hyp(m_decoder, &score);
        const QString text = SpokenPronunciationPolicy::joinSplitNames(
            hypothesis ? QString::fromUtf8(hypothesis).trimmed() : QString(), m_names);
        if (!m_configuration.keywords.isEmpty()) {
            if (text.isEmpty()) return;
            m_ps->ps_end_utt(m_decoder);
            std::shared_ptr<SegmentState> segment = std::exchange(m_current, nullptr);
            segment->report(SpeechRecognitionResult{m_configuration.keywordText, true}, std::nullopt);
            return;
        }
        if (!text.isEmpty() && text != m_lastHypothesis && command.segment->reportsPartialResults) {
            m_lastHypothesis = text;
            command.segment->report(SpeechRecognitionResult{text, false}, std::nullopt);
        }
        // The end of an utterance ends the segment with its final text.
        const bool inSpeech = m_ps->ps_get_in_speech(m_decoder) != 0;
        if (m_wasInSpeech && !inSpeech) finishUtterance(true);
        m_wasInSpeech = inSpeech;
    }

    Configuration m_configuration;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Command> m_commands;
    bool m_stopping = false;

    // Worker thread only.
    // Set before the decoder is made; every call below needs both.
    const PocketsphinxLibrary* m_ps = nullptr;
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    bool m_failedToLoad = false;
    ngram_model_t* m_generalModel = nullptr;
    QStringList m_expected;
    // The models of the last two phrase lists, by search name.
    struct BuiltSearch {
        const char* name;
        QStringList phrases;
    };
    std::array<BuiltSearch, 2> m_builtSearches{{{kPhraseSearch, {}}, {kOtherPhraseSearch, {}}}};
    const char* m_activePhraseSearch = nullptr;
    // The single words among the expected phrases: the names a request may give.
    QSet<QString> m_names;
    QHash<QString, bool> m_known;
    std::unique_ptr<PocketsphinxTranscriptAligner> m_aligner;
    std::shared_ptr<SegmentState> m_current;
    QString m_lastHypothesis;
    bool m_wasInSpeech = false;
};

namespace {

using SegmentState = PocketsphinxSpeechRecognizer::Worker::SegmentState;

class PocketsphinxSegment final : public SpeechRecognitionSegment {
public:
    PocketsphinxSegment(std::weak_ptr<PocketsphinxSpeechRecognizer::Worker> worker, std::shared_ptr<SegmentState> state)
        : m_worker(std::move(worker)), m_state(std::move(state)) {}
    ~PocketsphinxSegment() override { cancel(); }

    void append(const SpeechCaptureBuffer& buffer) override {
        if (m_ended.load() || m_state->cancelled.load()) return;
        if (auto worker = m_worker.lock())
            worker->post({Worker::Kind::audio, m_state, buffer.monoPcm16k(), {}, {}, {}, nullptr});
    }
    void endAudio() override {
        if (m_ended.exchange(true)) return;
        if (auto worker = m_worker.lock()) worker->post({Worker::Kind::end, m_state, {}, {}, {}, {}, nullptr});
    }
    void cancel() override {
        m_state->cancelled.store(true);
        m_ended.store(true);
        // Waits for a result being handed over right now.
        const std::scoped_lock lock(m_state->gate);
    }

private:
    using Worker = PocketsphinxSpeechRecognizer::Worker;
    std::weak_ptr<Worker> m_worker;
    std::shared_ptr<SegmentState> m_state;
    std::atomic<bool> m_ended = false;
};

}  // namespace

PocketsphinxSpeechRecognizer::Configuration PocketsphinxSpeechRecognizer::wakePhrase() {
    Configuration configuration;
    configuration.keywordText = QStringLiteral("hey quillmere");
    configuration.keywords = {
        {QStringLiteral("heyquillmere"), QStringLiteral("HH EY K W IH L M IH R"), 1e-35},
        {QStringLiteral("heyquillmere_b"), QStringLiteral("HH EY K UW Y OW L IY UW"), 1e-50},
        {QStringLiteral("heyquillmere_c"), QStringLiteral("EY K UW W IY OW L IY UW"), 1e-10},
        {QStringLiteral("heyquillmere_e"), QStringLiteral("HH EY K W IY L M IY ER"), 1e-20},
    };

    return configuration;
}

PocketsphinxSpeechRecognizer::PocketsphinxSpeechRecognizer(Configuration configuration)
    : m_configuration(std::move(configuration)), m_worker(std::make_shared<Worker>(m_configuration)) {}

PocketsphinxSpeechRecognizer::~PocketsphinxSpeechRecognizer() = default;

bool PocketsphinxSpeechRecognizer::isAvailable() const {
    const QDir model(m_configuration.modelDirectory);
    return QFileInfo(model.filePath(QStringLiteral("en-us/mdef"))).isFile() &&
           QFileInfo(model.filePath(QStringLiteral("cmudict-en-us.dict"))).isFile();
}

QFuture<TranscriptAlignment> PocketsphinxSpeechRecognizer::align(std::vector<std::int16_t> pcm, const QString& text,
                                                                 const QString& localText) {
    auto promise = std::make_shared<QPromise<TranscriptAlignment>>();
    QFuture<TranscriptAlignment> verdict = promise->future();
    promise->start();
    m_worker->post({Worker::Kind::align, nullptr, std::move(pcm), {}, text, localText, promise});
    return verdict;
}

std::shared_ptr<SpeechRecognitionSegment> PocketsphinxSpeechRecognizer::begin(const SpeechRecognitionOptions& options,
                                                                              SpeechResultHandler handler) {
    auto state = std::make_shared<SegmentState>();
    state->handler = std::move(handler);
    state->reportsPartialResults = options.reportsPartialResults;
    m_worker->post({Worker::Kind::begin, state, {}, options.contextualStrings, {}, nullptr});
    return std::make_shared<PocketsphinxSegment>(m_worker, state);
}

SpeechRecognizerFactory PocketsphinxSpeechRecognizer::factory(Configuration configuration) {
    return [configuration](const QString& localeIdentifier) -> std::unique_ptr<SpeechRecognizer> {
        const QString locale = localeIdentifier.trimmed();
        const bool english = locale.isEmpty() || locale.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
                             locale.compare(QLatin1String("en-US"), Qt::CaseInsensitive) == 0 ||
                             locale.compare(QLatin1String("en_US"), Qt::CaseInsensitive) == 0;
        if (!english) return nullptr;
        return std::make_unique<PocketsphinxSpeechRecognizer>(configuration);
    };
}

}  // namespace qm
