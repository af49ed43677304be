#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pocketsphinx.h>

namespace qm {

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

    enum class Kind { begin, audio, end };
    struct Command {
        Kind kind;
        std::shared_ptr<SegmentState> segment;
        std::vector<std::int16_t> pcm;
    };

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
        if (m_decoder) ps_free(m_decoder);
        if (m_config) cmd_ln_free_r(m_config);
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
        if (!m_configuration.keywords.isEmpty()) {
            if (!m_files.isValid()) {
                m_failedToLoad = true;
                return false;
            }
            QFile dictionary(m_files.filePath(QStringLiteral("keywords.dict")));
            QFile list(m_files.filePath(QStringLiteral("keywords.list")));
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
        if (kws.isEmpty()) {
            m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
        } else {
            m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-kws",
                                   kws.constData(), "-logfn", "/dev/null", nullptr);
        }
        if (m_config) m_decoder = ps_init(m_config);
        if (!m_decoder) m_failedToLoad = true;
        return m_decoder != nullptr;
    }

    void finishUtterance(bool report) {
        if (!m_current) return;
        ps_end_utt(m_decoder);
        std::shared_ptr<SegmentState> segment = std::exchange(m_current, nullptr);
        if (!report) return;
        QString text;
        if (m_configuration.keywords.isEmpty()) {
            std::int32_t score = 0;
            const char* hypothesis = ps_get_hyp(m_decoder, &score);
            text = hypothesis ? QString::fromUtf8(hypothesis).trimmed() : QString();
        }
        segment->report(SpeechRecognitionResult{text, true}, std::nullopt);
    }

    void handle(const Command& command) {
        switch (command.kind) {
        case Kind::begin:
            finishUtterance(false);
            if (!ensureDecoder()) {
                command.segment->report(std::nullopt,
                                        SpeechRecognitionError{QStringLiteral("The speech model could not be loaded."),
                                                               QStringLiteral("Pocketsphinx"), 1});
                return;
            }
            if (ps_start_utt(m_decoder) < 0) {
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
        ps_process_raw(m_decoder, command.pcm.data(), command.pcm.size(), FALSE, FALSE);
        std::int32_t score = 0;
        const char* hypothesis = ps_get_hyp(m_decoder, &score);
        const QString text = hypothesis ? QString::fromUtf8(hypothesis).trimmed() : QString();
        if (!m_configuration.keywords.isEmpty()) {
            if (text.isEmpty()) return;
            ps_end_utt(m_decoder);
            std::shared_ptr<SegmentState> segment = std::exchange(m_current, nullptr);
            segment->report(SpeechRecognitionResult{m_configuration.keywordText, true}, std::nullopt);
            return;
        }
        if (!text.isEmpty() && text != m_lastHypothesis && command.segment->reportsPartialResults) {
            m_lastHypothesis = text;
            command.segment->report(SpeechRecognitionResult{text, false}, std::nullopt);
        }
        // The end of an utterance ends the segment with its final text.
        const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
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
    QTemporaryDir m_files;
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    bool m_failedToLoad = false;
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
        if (auto worker = m_worker.lock()) worker->post({Worker::Kind::audio, m_state, buffer.monoPcm16k()});
    }
    void endAudio() override {
        if (m_ended.exchange(true)) return;
        if (auto worker = m_worker.lock()) worker->post({Worker::Kind::end, m_state, {}});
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

std::shared_ptr<SpeechRecognitionSegment> PocketsphinxSpeechRecognizer::begin(const SpeechRecognitionOptions& options,
                                                                              SpeechResultHandler handler) {
    auto state = std::make_shared<SegmentState>();
    state->handler = std::move(handler);
    state->reportsPartialResults = options.reportsPartialResults;
    m_worker->post({Worker::Kind::begin, state, {}});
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
