// The deactivation question ("stop listening") within its deadline on two threads: the local
// model's first-token and total time and the process's resident memory, beside the same
// question to the remote model's local fake over TLS; a which-app question read cold beside
// the same kind read from the kept state of its instructions, and the time a stop takes to free
// the worker beside the time the prompt takes to read whole; the first which-app question after
// a reload, its instructions read ahead; and the first of a kind never asked, the kind's
// beginning read ahead after the model loads. QM_ONDEVICE_MODEL names the hub
// model (the application's default unless named). With --accuracy it scores the local model's
// answers to 30 of the project's questions (intent, payload extraction, named-app delivery)
// beside what always taking each first choice scores, with each kind's times, deadline and how
// many of its answers came within it; --held-out scores 18 questions worded afresh the same way.
// An encoder-decoder of the T5 kind is asked through the application's own path (its answers
// assembled from short questions, none where those cannot answer whole), each question three
// times for the median time, and beside it the keyed member alone from its short question.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <latch>
#include <map>
#include <thread>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Cognition/OnDevice/LocalLanguageModel.h"
#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Cognition/OnDevice/SchemaGrammar.h"
#include "Cognition/OnDevice/ShortQuestions.h"
#include "Cognition/Questions/NamedAppDeliveryQuestion.h"
#include "Cognition/Questions/SessionQuestions.h"
#include "Cognition/Questions/TerminalInstructionQuestions.h"
#include "Foundation/Runtime/ManualClock.h"
#include "LocalModels/Llama/LlamaChat.h"
#include "LocalModels/T5/T5Chat.h"
#include "LocalModels/Tensors/TensorKernels.h"
#include "Support/FakeModelServer.h"
#include "Support/ModelHubForTests.h"
#include "Support/ResidentMemory.h"
#include "Support/SmokeRun.h"
#include "Support/TestSupport.h"

using namespace qm;
using Clocked = std::chrono::steady_clock;

namespace {

QString repository() {
    const QByteArray named = qgetenv("QM_ONDEVICE_MODEL");
    return named.isEmpty() ? LanguageModelStore::defaultRepository() : QString::fromUtf8(named);
}

QString modelFolder() {
    static const QString folder = test::languageModelFolder(repository());
    return folder;
}

// An encoder-decoder of the T5 kind, answered through short questions.
bool isEncoderDecoder() {
    static const bool t5 = LocalLanguageModel::runtime(modelFolder()) == LocalLanguageModel::Runtime::t5;
    return t5;
}

const T5Chat* loadedT5() {
    static const std::unique_ptr<T5Chat> loaded = [] {
        TensorKernels::setThreadCount(2);
        auto model = T5Chat::load(modelFolder());
        if (!model) std::fprintf(stderr, "%s\n", qUtf8Printable(describe(model.error())));
        return model ? std::move(*model) : nullptr;
    }();
    return loaded.get();
}

const LlamaChat* loadedChat() {
    static const std::unique_ptr<LlamaChat> loaded = [] {
        TensorKernels::setThreadCount(2);
        auto model = LlamaChat::load(modelFolder());
        if (!model) std::fprintf(stderr, "%s\n", qUtf8Printable(describe(model.error())));
        return model ? std::move(*model) : nullptr;
    }();
    return loaded.get();
}

const LlamaChat& chat() { return *loadedChat(); }

struct Answered {
    std::optional<QJsonObject> answer;
    int promptTokens = 0;
    int keptTokens = 0;  // of them, already read before the question
    double firstTokenSeconds = 0;
    double totalSeconds = 0;
    // Holds only the keyed member, not a whole instance of the question's schema.
    bool partial = false;
};

// The question as the application asks its on-device model, loaded on the first question.
Answered askThroughApplication(const QuestionRequest& request) {
    static ManualClock clock;
    static LocalLanguageModel model(clock, [] {
        LocalLanguageModel::Settings settings;
        settings.folder = [] { return std::optional(modelFolder()); };
        return settings;
    }());
    Answered answered;
    const auto start = Clocked::now();
    answered.answer = QCoro::waitFor(OnDeviceCognition::respond(clock, model, request.prompt, request.schema,
                                                                request.maxOutputTokens, request.timeout));
    answered.firstTokenSeconds = answered.totalSeconds = std::chrono::duration<double>(Clocked::now() - start).count();
    return answered;
}

Answered askLocally(const QuestionRequest& request, std::stop_token stop = {}) {
    if (isEncoderDecoder()) return askThroughApplication(request);
    OnDeviceCognition::SchemaBuilder builder;
    const OnDeviceGenerationSchema schema = *builder.build(request.schema, QStringLiteral("Response"));
    const SchemaGrammar grammar(schema);
    const auto start = Clocked::now();
    Answered answered;
    const auto first = [&] {
        answered.firstTokenSeconds = std::chrono::duration<double>(Clocked::now() - start).count();
    };
    // The conversation the application asks, so that the figures are the application's.
    static const std::vector<LocalLanguageModel::Beginning> beginnings = LocalLanguageModel::longBeginnings();
    const std::vector<ChatTemplate::Message> conversation = LocalLanguageModel::conversation(
        QString::fromLatin1(OnDeviceCognition::instructions), request.prompt, schema, beginnings);
    answered.keptTokens = chat().keptPromptTokens(conversation);
    const LlamaChat::Generation generation =
        chat().answer(conversation, std::clamp(request.maxOutputTokens, 256, 2048), &grammar, stop, first);
    answered.promptTokens = generation.promptTokens;
    answered.totalSeconds = std::chrono::duration<double>(Clocked::now() - start).count();
    if (generation.finished) answered.answer = QJsonDocument::fromJson(generation.text).object();
    return answered;
}

void onDeviceTypicalQuestion(benchmark::State& state) {
    const QuestionRequest request = SessionQuestions::voiceSessionDeactivation(QStringLiteral("stop listening"));
    Answered last;
    int withinDeadline = 0;
    int runs = 0;
    for (auto _ : state) {
        last = askLocally(request);
        ++runs;
        if (last.answer && last.totalSeconds <= request.timeout) ++withinDeadline;
    }
    state.counters["first_token_ms"] = last.firstTokenSeconds * 1000;
    state.counters["total_ms"] = last.totalSeconds * 1000;
    state.counters["deadline_ms"] = request.timeout * 1000;
    state.counters["within_deadline"] = double(withinDeadline) / std::max(1, runs);
    state.counters["resident_mb"] = bench::residentMegabytes();
}

const QList<SemanticAppDeliveryTarget>& appTargets() {
    static const QList<SemanticAppDeliveryTarget> targets = {
        {QStringLiteral("A1"), QStringLiteral("Slack"), QStringLiteral("com.slack"), 0, {QStringLiteral("Slack")}},
        {QStringLiteral("A2"),
         QStringLiteral("Firefox"),
         QStringLiteral("org.mozilla.firefox"),
         0,
         {QStringLiteral("Firefox")}},
        {QStringLiteral("A3"),
         QStringLiteral("Text Editor"),
         QStringLiteral("org.gnome.TextEditor"),
         0,
         {QStringLiteral("Text Editor"), QStringLiteral("editor")}},
    };
    return targets;
}

QuestionRequest whichApp(const char* utterance) {
    return NamedAppDeliveryQuestion::request({QString::fromUtf8(utterance), appTargets(), false, {}});
}

// A which-app question each time with instructions never read before (a word of them
// changed), as the first of its kind after the model loads.
void onDeviceWhichAppCold(benchmark::State& state) {
    static int round = 0;  // across repetitions too, so that each prompt is new
    Answered last;
    for (auto _ : state) {
        QuestionRequest request = whichApp("send hello to Slack");
        request.prompt = QStringLiteral("Round %1. ").arg(++round) + request.prompt;
        last = askLocally(request);
    }
    state.counters["first_token_ms"] = last.firstTokenSeconds * 1000;
    state.counters["total_ms"] = last.totalSeconds * 1000;
    state.counters["deadline_ms"] = whichApp("").timeout * 1000;
}

// The first which-app question after the model loads, its kind never asked before: the kind's
// beginning read ahead on the worker, as after the question that loads the network, then a
// question whose candidates (and so the form's choices) were never read.
void onDeviceWhichAppNeverAsked(benchmark::State& state) {
    static int round = 0;  // across repetitions too, so that each question's candidates are new
    static const double readAhead = [] {
        const auto start = Clocked::now();
        std::vector<std::vector<ChatTemplate::Message>> openings;
        for (const LocalLanguageModel::Beginning& beginning : LocalLanguageModel::longBeginnings())
            openings.push_back(LocalLanguageModel::opening(beginning));
        chat().prepare(openings, {});
        return std::chrono::duration<double>(Clocked::now() - start).count();
    }();
    Answered last;
    int withinDeadline = 0;
    int runs = 0;
    for (auto _ : state) {
        QList<SemanticAppDeliveryTarget> targets = appTargets();
        const QString player = QStringLiteral("Player %1").arg(++round);
        targets.append({QStringLiteral("A4"), player, QStringLiteral("org.example.Player"), 0, {player}});
        const QuestionRequest request =
            NamedAppDeliveryQuestion::request({QStringLiteral("send hello to Slack"), targets, false, {}});
        last = askLocally(request);
        ++runs;
        if (last.answer && last.totalSeconds <= request.timeout) ++withinDeadline;
    }
    state.counters["read_ahead_ms"] = readAhead * 1000;
    state.counters["read_tokens"] = last.promptTokens - last.keptTokens;
    state.counters["first_token_ms"] = last.firstTokenSeconds * 1000;
    state.counters["total_ms"] = last.totalSeconds * 1000;
    state.counters["deadline_ms"] = whichApp("").timeout * 1000;
    state.counters["within_deadline"] = double(withinDeadline) / std::max(1, runs);
}

// Which-app questions after one of their kind: the instructions' state is kept.
void onDeviceWhichAppWarm(benchmark::State& state) {
    askLocally(whichApp("tell me a joke"));
    const char* utterances[] = {"send hello to Slack", "search for cats in Firefox", "type milk in the editor"};
    std::size_t next = 0;
    Answered last;
    for (auto _ : state) last = askLocally(whichApp(utterances[next++ % std::size(utterances)]));
    state.counters["first_token_ms"] = last.firstTokenSeconds * 1000;
    state.counters["total_ms"] = last.totalSeconds * 1000;
    state.counters["deadline_ms"] = whichApp("").timeout * 1000;
}

// The first which-app question after the model is loaded again, its instructions (never read
// before) read ahead on the worker after the question that loaded it, as the application does:
// the read-ahead's time, then the question's, beside the cold one above.
void onDeviceWhichAppAfterReadAhead(benchmark::State& state) {
    static int round = 0;  // across repetitions too, so that each prompt is new
    double readAhead = 0;
    Answered last;
    for (auto _ : state) {
        const QString opening = QStringLiteral("Ahead round %1. ").arg(++round);
        QuestionRequest earlier = whichApp("tell me a joke");
        earlier.prompt = opening + earlier.prompt;
        OnDeviceCognition::SchemaBuilder builder;
        const OnDeviceGenerationSchema schema = *builder.build(earlier.schema, QStringLiteral("Response"));
        const auto start = Clocked::now();
        chat().prepare({LocalLanguageModel::conversation(QString::fromLatin1(OnDeviceCognition::instructions),
                                                         earlier.prompt, schema)},
                       {});
        readAhead = std::chrono::duration<double>(Clocked::now() - start).count();
        QuestionRequest request = whichApp("send hello to Slack");
        request.prompt = opening + request.prompt;
        last = askLocally(request);
    }
    state.counters["read_ahead_ms"] = readAhead * 1000;
    state.counters["first_token_ms"] = last.firstTokenSeconds * 1000;
    state.counters["total_ms"] = last.totalSeconds * 1000;
    state.counters["deadline_ms"] = whichApp("").timeout * 1000;
}

// A question stopped while its prompt is read: the time from the stop until the worker is
// free, beside the time a whole prompt of its kind takes to read (what a stop waited for
// when the prompt was read in one call).
void onDeviceStoppedQuestion(benchmark::State& state) {
    static int round = 0;  // across repetitions too, so that each prompt is new
    double slowestStop = 0;
    for (auto _ : state) {
        QuestionRequest request = whichApp("send hello to Slack");
        request.prompt = QStringLiteral("Stop round %1. ").arg(++round) + request.prompt;
        std::stop_source stop;
        std::latch started(1);
        std::jthread asking([&] {
            started.count_down();
            askLocally(request, stop.get_token());
        });
        started.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the prompt
        const auto stopped = Clocked::now();
        stop.request_stop();
        asking.join();
        const double seconds = std::chrono::duration<double>(Clocked::now() - stopped).count();
        state.SetIterationTime(seconds);
        slowestStop = std::max(slowestStop, seconds);
    }
    QuestionRequest whole = whichApp("send hello to Slack");
    whole.prompt = QStringLiteral("Whole read %1. ").arg(round) + whole.prompt;
    state.counters["slowest_stop_ms"] = slowestStop * 1000;
    state.counters["whole_prompt_first_token_ms"] = askLocally(whole).firstTokenSeconds * 1000;
}

void remoteFakeTypicalQuestion(benchmark::State& state) {
    const QuestionRequest request = SessionQuestions::voiceSessionDeactivation(QStringLiteral("stop listening"));
    const test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer server(identity);
    test::ScopedTrust trust(identity.certificate);
    server.models = {QStringLiteral("gemini-2.5-flash")};
    server.answer = QJsonObject{{"mode", "deactivate"}, {"confidence", "high"}};
    ManualClock clock;
    CognitionService service(clock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())},
                             CognitionService::OnDeviceResponder{});
    int answered = 0;
    for (auto _ : state) {
        auto asking = service.askTextModel(QStringLiteral("key"), request, {});
        if (QCoro::waitFor(std::move(asking)).answer) ++answered;
    }
    state.counters["answered"] = double(answered) / std::max<double>(1, double(state.iterations()));
    // Each answer's deadline was stopped when the answer won; its sleep ends on the event loop.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    server.closeConnections();
    BoundedHttp::releaseConnections();
}

// A question with its known answer: the request, its kind and the fields that must match.
struct Case {
    const char* kind;
    QString utterance;
    QuestionRequest request;
    QList<std::pair<QString, QString>> expected;
};

using Keyed = std::pair<const char*, const char*>;

std::vector<Case> keyedCases(std::initializer_list<Keyed> intents, std::initializer_list<Keyed> payloads,
                             std::initializer_list<Keyed> deliveries) {
    std::vector<Case> cases;
    for (const auto& [utterance, mode] : intents)
        cases.push_back({"intent",
                         QString::fromUtf8(utterance),
                         SessionQuestions::voiceSessionDeactivation(QString::fromUtf8(utterance)),
                         {{QStringLiteral("mode"), QString::fromUtf8(mode)}}});
    for (const auto& [utterance, submit] : payloads)
        cases.push_back({"payload",
                         QString::fromUtf8(utterance),
                         TerminalInstructionQuestions::payload(QString::fromUtf8(utterance), QStringLiteral("deliver"),
                                                               {QStringLiteral("terminal")}, false),
                         {{QStringLiteral("submit_mode"), QString::fromUtf8(submit)}}});
    for (const auto& [utterance, key] : deliveries)
        cases.push_back({"which-app",
                         QString::fromUtf8(utterance),
                         whichApp(utterance),
                         {{QStringLiteral("target_key"), QString::fromUtf8(key)}}});
    return cases;
}

// Keyed as the prompts ask: insert_only for a plain type/write/paste request, submit only for
// an explicit send, submit or Return.
std::vector<Case> knownAnswers() {
    return keyedCases(
        {
            {"stop listening", "deactivate"},
            {"go to sleep now", "deactivate"},
            {"end the voice session", "deactivate"},
            {"that's all, turn off", "deactivate"},
            {"be quiet for a second", "interrupt_speech"},
            {"stop talking", "interrupt_speech"},
            {"open my calendar", "keep_active"},
            {"what's the weather tomorrow", "keep_active"},
            {"play some jazz", "keep_active"},
            {"create a new terminal", "keep_active"},
        },
        {
            {"type hello world in the terminal", "insert_only"},
            {"send good morning to Slack", "submit"},
            {"write fix the tests and press enter", "submit"},
            {"type ls -la but don't press enter", "insert_only"},
            {"paste meeting at noon without sending", "insert_only"},
            {"tell Claude to run the build", "submit"},
            {"enter git status", "submit"},
            {"just type done, don't submit", "insert_only"},
            {"say thanks in the chat", "submit"},
            {"type the word banana", "insert_only"},
        },
        {
            {"send hello to Slack", "A1"},
            {"type good morning in Slack", "A1"},
            {"post lunch is ready in Slack", "A1"},
            {"search for cats in Firefox", "A2"},
            {"type example.com into Firefox", "A2"},
            {"open a new tab in Firefox", "A2"},
            {"write shopping list in the text editor", "A3"},
            {"type milk and eggs in the editor", "A3"},
            {"what time is it", "none"},
            {"tell me a joke", "none"},
        });
}

// Questions worded afresh, kept apart so that a change is not judged only on the set it was
// studied on.
std::vector<Case> heldOutAnswers() {
    return keyedCases(
        {
            {"you can stop listening now, thanks", "deactivate"},
            {"goodnight assistant, we're done", "deactivate"},
            {"shush, enough talking", "interrupt_speech"},
            {"okay stop, you're rambling", "interrupt_speech"},
            {"put the screen to sleep", "keep_active"},
            {"remind me to call mum at five", "keep_active"},
        },
        {
            {"type npm install", "insert_only"},
            {"write the date in the terminal", "insert_only"},
            {"send the message see you soon", "submit"},
            {"type yes and hit return", "submit"},
            {"submit the answer forty two", "submit"},
            {"add a comment saying todo", "insert_only"},
        },
        {
            {"message the team in Slack that I'm late", "A1"},
            {"look up the train times in Firefox", "A2"},
            {"go to github.com in Firefox", "A2"},
            {"jot down buy bread in the editor", "A3"},
            {"put a note in the text editor saying call Bob", "A3"},
            {"how are you today", "none"},
        });
}

// The keyed member alone, from the kind's short questions with each option weighed whole.
Answered askKeyedMember(const Case& c) {
    static ShortQuestions::Priors priors;
    const T5Chat& chat = *loadedT5();
    Answered answered;
    answered.partial = true;
    const auto start = Clocked::now();
    const auto done = [&](const QString& member, const std::optional<QString>& value) {
        answered.firstTokenSeconds = answered.totalSeconds =
            std::chrono::duration<double>(Clocked::now() - start).count();
        if (value) answered.answer = QJsonObject{{member, *value}};
        return answered;
    };
    if (std::strcmp(c.kind, "payload") == 0) {
        const std::optional<ShortQuestions::Reading> read = ShortQuestions::submitMode(chat, priors, c.utterance);
        return done(QStringLiteral("submit_mode"), read ? std::optional(read->value) : std::nullopt);
    }
    ShortQuestions::Question question;
    if (std::strcmp(c.kind, "intent") == 0) {
        question = ShortQuestions::intent(c.utterance);
    } else {
        QList<ShortQuestions::App> apps;
        for (const SemanticAppDeliveryTarget& target : appTargets()) apps.append({target.appName, target.key});
        question = ShortQuestions::whichApp(c.utterance, apps);
    }
    answered.promptTokens = static_cast<int>(chat.promptTokens(question.prompt()).size());
    const std::optional<T5Model::Encoded> read = chat.read(question.prompt());
    const std::optional<qsizetype> taken = read ? chat.choose(*read, question.words()) : std::nullopt;
    return done(question.member, taken ? std::optional(question.options[*taken].value) : std::nullopt);
}

// Whether always taking the first value a member offers gives the expected answer: what a
// model that reads nothing scores.
bool firstChoiceMatches(const Case& c) {
    const QJsonObject properties = c.request.schema.value(QLatin1String("properties")).toObject();
    for (const auto& [key, value] : c.expected) {
        const QJsonArray choices = properties.value(key).toObject().value(QLatin1String("enum")).toArray();
        if (choices.isEmpty() || choices.first().toString() != value) return false;
    }
    return true;
}

// A line of /proc/self/status in megabytes: VmRSS, RssAnon (the copies) or RssFile (mapped files).
double statusMegabytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int scoreAccuracy(const std::vector<Case>& cases) {
    const bool encoderDecoder = isEncoderDecoder();
    // An encoder-decoder loads through the application's path, by its first question.
    if (encoderDecoder ? !askThroughApplication(cases.front().request).answer : !loadedChat()) return 1;
    std::printf("model=%s after load: resident=%.0fMB anonymous=%.0fMB files=%.0fMB\n", qUtf8Printable(repository()),
                statusMegabytes("VmRSS:"), statusMegabytes("RssAnon:"), statusMegabytes("RssFile:"));
    std::fflush(stdout);
    // The keyed members' figure reads a second copy, loaded after the figure above.
    if (encoderDecoder && !loadedT5()) return 1;
    struct Kind {
        int right = 0, baseline = 0, valid = 0, inTime = 0, total = 0;
        double deadline = 0;
        std::vector<double> seconds;  // in the order asked: the first read its instructions cold
    };
    std::printf("right first kind      total read/prompt tokens, question, answer\n");
    std::map<std::string, Kind> kinds;
    int right = 0, baseline = 0, valid = 0, total = 0, memberRight = 0;
    std::map<std::string, int> membersRight;
    for (const Case& c : cases) {
        Answered answered = askLocally(c.request);
        if (encoderDecoder) {
            std::vector<double> times{answered.totalSeconds};
            for (int again = 0; again < 2; ++again) times.push_back(askLocally(c.request).totalSeconds);
            answered.totalSeconds = median(times);
            const Answered member = askKeyedMember(c);
            bool matches = member.answer.has_value();
            for (const auto& [key, value] : c.expected)
                matches = matches && member.answer->value(key).toString() == value;
            if (matches) ++memberRight, ++membersRight[c.kind];
        }
        Kind& kind = kinds[c.kind];
        ++total;
        ++kind.total;
        kind.deadline = c.request.timeout;
        kind.seconds.push_back(answered.totalSeconds);
        if (answered.answer && !answered.partial) ++valid, ++kind.valid;
        if (answered.answer && answered.totalSeconds <= c.request.timeout) ++kind.inTime;
        bool matches = answered.answer.has_value();
        for (const auto& [key, value] : c.expected)
            matches = matches && answered.answer->value(key).toString() == value;
        const bool first = firstChoiceMatches(c);
        if (matches) ++right, ++kind.right;
        if (first) ++baseline, ++kind.baseline;
        std::printf(
            "%s %s %-9s %5.2fs %4d/%-4d %-58s %s\n", matches ? "ok  " : "MISS", first ? "first" : "     ", c.kind,
            answered.totalSeconds, answered.promptTokens - answered.keptTokens, answered.promptTokens,
            qUtf8Printable(c.request.prompt.section(QLatin1Char('\n'), -1).left(58)),
            answered.answer ? QJsonDocument(*answered.answer).toJson(QJsonDocument::Compact).constData() : "(nothing)");
        std::fflush(stdout);
    }
    std::printf("%-9s %6s %9s %6s %8s %8s %13s %9s %8s\n", "kind", "right", "baseline", "valid", "in_time", "cold_s",
                "median_warm_s", "slowest_s", "deadline");
    for (const auto& [name, kind] : kinds) {
        const std::vector<double> warm(kind.seconds.begin() + 1, kind.seconds.end());
        std::printf("%-9s %3d/%-2d %6d/%-2d %3d/%-2d %5d/%-2d %8.2f %13.2f %9.2f %7.1fs\n", name.c_str(), kind.right,
                    kind.total, kind.baseline, kind.total, kind.valid, kind.total, kind.inTime, kind.total,
                    kind.seconds.front(), median(warm), *std::max_element(kind.seconds.begin(), kind.seconds.end()),
                    kind.deadline);
    }
    std::printf("model=%s right=%d/%d first_choice_baseline=%d/%d valid=%d/%d resident=%.0fMB\n",
                qUtf8Printable(repository()), right, total, baseline, total, valid, total, bench::residentMegabytes());
    if (encoderDecoder) {
        std::printf("keyed member alone, from its short question: right=%d/%d", memberRight, total);
        for (const auto& [name, count] : membersRight) std::printf(" %s=%d", name.c_str(), count);
        std::printf(
            "\n(the application's path answers a question only where its short questions give the whole "
            "schema; the rest it leaves to the deterministic path)\n");
    }
    return 0;
}

}  // namespace

BENCHMARK(onDeviceTypicalQuestion)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));
BENCHMARK(remoteFakeTypicalQuestion)->Unit(benchmark::kMillisecond);

namespace {

// The kept states and the reading of a long prompt are an instruct decoder's; an
// encoder-decoder reads each short question whole.
void registerDecoderReads() {
    benchmark::RegisterBenchmark("onDeviceWhichAppNeverAsked", onDeviceWhichAppNeverAsked)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::iterations(3));
    benchmark::RegisterBenchmark("onDeviceWhichAppWarm", onDeviceWhichAppWarm)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::iterations(3));
    benchmark::RegisterBenchmark("onDeviceStoppedQuestion", onDeviceStoppedQuestion)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::iterations(3))
        ->UseManualTime();
    // Each of these reads the which-app instructions cold, as the never-asked case's read-ahead
    // does: under the sanitizers that read takes half a minute of processor time, so a smoke run
    // reads it once and leaves these to timed runs.
    if (bench::smokeRun()) return;
    benchmark::RegisterBenchmark("onDeviceWhichAppCold", onDeviceWhichAppCold)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("onDeviceWhichAppAfterReadAhead", onDeviceWhichAppAfterReadAhead)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--accuracy"))) return scoreAccuracy(knownAnswers());
    if (application.arguments().contains(QStringLiteral("--held-out"))) return scoreAccuracy(heldOutAnswers());
    if (!isEncoderDecoder()) {
        if (!loadedChat()) return 1;
        registerDecoderReads();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
