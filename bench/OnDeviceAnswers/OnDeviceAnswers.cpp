// The deactivation question ("stop listening") within its deadline on two threads: the local
// model's first-token and total time and the process's resident memory, beside the same
// question to the remote model's local fake over TLS. QM_ONDEVICE_MODEL names the hub model
// (the 135M instruct model by default). With --accuracy it scores the local model's answers
// to 30 of the project's questions (intent, payload extraction, named-app delivery).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QJsonDocument>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Cognition/OnDevice/LocalLanguageModel.h"
#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Cognition/OnDevice/SchemaGrammar.h"
#include "Cognition/Questions/NamedAppDeliveryQuestion.h"
#include "Cognition/Questions/SessionQuestions.h"
#include "Cognition/Questions/TerminalInstructionQuestions.h"
#include "Foundation/Runtime/ManualClock.h"
#include "LocalModels/Llama/LlamaChat.h"
#include "LocalModels/Tensors/TensorKernels.h"
#include "Support/FakeModelServer.h"
#include "Support/ModelHubForTests.h"
#include "Support/ResidentMemory.h"
#include "Support/TestSupport.h"

using namespace qm;
using Clocked = std::chrono::steady_clock;

namespace {

QString repository() {
    const QByteArray named = qgetenv("QM_ONDEVICE_MODEL");
    return named.isEmpty() ? QStringLiteral("HuggingFaceTB/SmolLM2-135M-Instruct") : QString::fromUtf8(named);
}

const LlamaChat& chat() {
    static const std::unique_ptr<LlamaChat> loaded = [] {
        TensorKernels::setThreadCount(2);
        auto model = LlamaChat::load(test::languageModelFolder(repository()));
        if (!model) std::fprintf(stderr, "%s\n", qUtf8Printable(describe(model.error())));
        return model ? std::move(*model) : nullptr;
    }();
    return *loaded;
}

struct Answered {
    std::optional<QJsonObject> answer;
    double firstTokenSeconds = 0;
    double totalSeconds = 0;
};

Answered askLocally(const QuestionRequest& request) {
    OnDeviceCognition::SchemaBuilder builder;
    const OnDeviceGenerationSchema schema = *builder.build(request.schema, QStringLiteral("Response"));
    const SchemaGrammar grammar(schema);
    const auto start = Clocked::now();
    Answered answered;
    const auto first = [&] {
        answered.firstTokenSeconds = std::chrono::duration<double>(Clocked::now() - start).count();
    };
    // The conversation the application asks, so that the figures are the application's.
    const LlamaChat::Generation generation = chat().answer(
        LocalLanguageModel::conversation(QString::fromLatin1(OnDeviceCognition::instructions), request.prompt, schema),
        std::clamp(request.maxOutputTokens, 256, 2048), &grammar, {}, first);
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

// 30 questions with their known answers: each a request and the fields that must match.
struct Case {
    QuestionRequest request;
    QList<std::pair<QString, QString>> expected;
};

std::vector<Case> knownAnswers() {
    std::vector<Case> cases;
    const std::pair<const char*, const char*> intents[] = {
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
    };
    for (const auto& [utterance, mode] : intents)
        cases.push_back({SessionQuestions::voiceSessionDeactivation(QString::fromUtf8(utterance)),
                         {{QStringLiteral("mode"), QString::fromUtf8(mode)}}});
    const std::pair<const char*, const char*> payloads[] = {
        {"type hello world in the terminal", "submit"},
        {"send good morning to Slack", "submit"},
        {"write fix the tests and press enter", "submit"},
        {"type ls -la but don't press enter", "insert_only"},
        {"paste meeting at noon without sending", "insert_only"},
        {"tell Claude to run the build", "submit"},
        {"enter git status", "submit"},
        {"just type done, don't submit", "insert_only"},
        {"say thanks in the chat", "submit"},
        {"type the word banana", "submit"},
    };
    for (const auto& [utterance, submit] : payloads)
        cases.push_back({TerminalInstructionQuestions::payload(QString::fromUtf8(utterance), QStringLiteral("deliver"),
                                                               {QStringLiteral("terminal")}, false),
                         {{QStringLiteral("submit_mode"), QString::fromUtf8(submit)}}});
    const QList<SemanticAppDeliveryTarget> targets = {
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
    const std::pair<const char*, const char*> deliveries[] = {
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
    };
    for (const auto& [utterance, key] : deliveries)
        cases.push_back({NamedAppDeliveryQuestion::request({QString::fromUtf8(utterance), targets, false, {}}),
                         {{QStringLiteral("target_key"), QString::fromUtf8(key)}}});
    return cases;
}

int scoreAccuracy() {
    int right = 0, valid = 0, total = 0;
    double slowest = 0;
    for (const Case& c : knownAnswers()) {
        const Answered answered = askLocally(c.request);
        ++total;
        slowest = std::max(slowest, answered.totalSeconds);
        if (answered.answer) ++valid;
        bool matches = answered.answer.has_value();
        for (const auto& [key, value] : c.expected)
            matches = matches && answered.answer->value(key).toString() == value;
        if (matches) ++right;
        std::printf(
            "%s %-60s %s\n", matches ? "ok  " : "MISS",
            qUtf8Printable(c.request.prompt.section(QLatin1Char('\n'), -1).left(60)),
            answered.answer ? QJsonDocument(*answered.answer).toJson(QJsonDocument::Compact).constData() : "(nothing)");
    }
    std::printf("model=%s right=%d/%d valid=%d/%d slowest=%.1fs\n", qUtf8Printable(repository()), right, total, valid,
                total, slowest);
    return 0;
}

}  // namespace

BENCHMARK(onDeviceTypicalQuestion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(remoteFakeTypicalQuestion)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--accuracy"))) return scoreAccuracy();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
