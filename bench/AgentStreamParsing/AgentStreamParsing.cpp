// The agents' recorded streams read as their adapters read them, beside simdjson's On-Demand
// parser reading every value of the same bytes in the same run, a line at a time and each
// read's lines as one document stream. The recordings come as the agent process hands them
// on: in reads of a pipe's size, their lines side by side as the line accumulator joins them.
// Claude Code's stream-json output: each read's lines read into trees together and mapped by
// the stream parser (aim: at least 1,000 MB/s), and each line through Qt's JSON reader. A
// Codex app-server session (a thread started, three turns with reasoning, commands and their
// output, file changes with their diffs, approval requests and the responses to our
// requests): each line read as the JSON-RPC client reads it (a notification or a request
// mapped on the tree; of a response's result, what the adapter reads read into Qt's objects
// as the waiting request takes it; aim the same), and through Qt's reader. The same session
// resumed (codex-resumed-session.jsonl): the resume's answer, the history page whose turns
// the adapter maps on the tree as the page is read, then the thread's turns as they come;
// aim the same, beside the answers read into Qt's objects whole as the adapter once read
// them (WholeAnswers). Each pass starts
// a fresh parser, so every pass maps what the first did. The figures to compare are the
// bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <simdjson.h>

#include "Agents/Chat/Adapters/AgentChatLineAccumulator.h"
#include "Agents/Chat/Adapters/AgentChatProcessLimits.h"
#include "Agents/Chat/Adapters/AgentJSONRPCClient.h"
#include "Agents/Chat/Adapters/CodexAppServerParser.h"
#include "Agents/Chat/Adapters/CodexChatAdapter.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"
#include "Core/Execution/StreamingProcess.h"

namespace {

using namespace qm;
namespace P = AgentChatProtocolSupport;

const AgentChatTimestamp kNow{std::chrono::seconds{1'700'000'000}};

// The fixture's reads as the agent process hands them on (their lines joined, padded for
// the reader), its lines alone (their bytes, without line feeds), and decoded for Qt's reader.
struct Recording {
    QList<QByteArray> reads;
    QList<QByteArray> lines;
    QList<QString> decoded;
    std::vector<simdjson::padded_string> padded;
    std::int64_t bytes = 0;
};

Recording recording(const char* name) {
    Recording out;
    QFile file(QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QByteArray bytes = file.readAll();
    AgentChatLineAccumulator accumulator(AgentChatProcessLimits().maximumLineBytes);
    for (qsizetype at = 0; at <= bytes.size(); at += StreamingProcess::readChunkBytes) {
        const QByteArray chunk = bytes.mid(at, StreamingProcess::readChunkBytes);
        out.reads.append(accumulator.consumeTogether(chunk, chunk.isEmpty(), AgentChatJsonLines::ending()));
    }
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) continue;
        out.lines.append(line);
        out.decoded.append(QString::fromUtf8(line));
        out.padded.emplace_back(std::string_view(line.constData(), std::size_t(line.size())));
        out.bytes += line.size() + 1;
    }
    return out;
}

const Recording& claudeStream() {
    static const Recording stream = recording("claude-interrupted-turn.stream.jsonl");
    return stream;
}

const Recording& codexStream() {
    static const Recording stream = recording("codex-session.jsonl");
    return stream;
}

const Recording& codexResumedStream() {
    static const Recording stream = recording("codex-resumed-session.jsonl");
    return stream;
}

// Each line's tree of the recording's reads, as the stream parsers' reader reads them.
template <class Take>
void eachTree(const Recording& stream, Take&& take) {
    for (const QByteArray& lines : stream.reads) {
        AgentChatJsonLines read(lines);
        while (read.next())
            if (const AgentChatJsonTree* tree = read.tree()) take(*tree);
    }
}

// Every value of the document read once: strings unescaped, numbers converted.
std::size_t walk(simdjson::ondemand::value value) {
    using Type = simdjson::ondemand::json_type;
    std::size_t read = 0;
    switch (value.type().value_unsafe()) {
    // The object and the array are held for the loop: the result that hands them out ends
    // with its full expression.
    case Type::object: {
        simdjson::ondemand::object object = value.get_object().value_unsafe();
        for (auto field : object) {
            read += field.unescaped_key().value_unsafe().size();
            read += walk(field.value().value_unsafe());
        }
        break;
    }
    case Type::array: {
        simdjson::ondemand::array array = value.get_array().value_unsafe();
        for (auto element : array) read += walk(element.value_unsafe());
        break;
    }
    case Type::string: read += value.get_string().value_unsafe().size(); break;
    case Type::number: read += value.get_double().error() == simdjson::SUCCESS ? 1 : 0; break;
    case Type::boolean: read += value.get_bool().value_unsafe() ? 1 : 0; break;
    case Type::null: read += value.is_null().value_unsafe() ? 1 : 0; break;
    }
    return read;
}

void simdjsonReadsEveryValue(benchmark::State& state, const Recording& stream) {
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        std::size_t read = 0;
        for (const simdjson::padded_string& line : stream.padded) {
            simdjson::ondemand::document document = parser.iterate(line).value_unsafe();
            read += walk(document.get_value().value_unsafe());
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}

// Each read's lines as one stream of documents, every value read once.
void simdjsonReadsEveryValueTogether(benchmark::State& state, const Recording& stream) {
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        std::size_t read = 0;
        for (const QByteArray& lines : stream.reads) {
            // The lines and the empty object after them, as the stream parsers' reader reads them.
            const auto size = std::size_t(lines.size() - AgentChatJsonLines::ending().size());
            if (size == 0) continue;
            simdjson::ondemand::document_stream documents =
                parser.iterate_many(lines.constData(), size + 2, std::size_t(1) << 20).value_unsafe();
            for (auto document : documents) read += walk(document.value_unsafe().get_value().value_unsafe());
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}

void BM_ClaudeStreamParser(benchmark::State& state) {
    const Recording& stream = claudeStream();
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    for (auto _ : state) {
        ClaudeStreamJSONParser parser;
        qsizetype events = 0;
        eachTree(stream, [&](const AgentChatJsonTree& tree) { events += parser.events(tree.root(), kNow).size(); });
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}
BENCHMARK(BM_ClaudeStreamParser);

void BM_ClaudeStreamParserThroughQtJson(benchmark::State& state) {
    const Recording& stream = claudeStream();
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    for (auto _ : state) {
        ClaudeStreamJSONParser parser;
        qsizetype events = 0;
        for (const QString& line : stream.decoded)
            if (const auto record = P::jsonObject(line)) events += parser.events(*record, kNow).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}
BENCHMARK(BM_ClaudeStreamParserThroughQtJson);

void BM_ClaudeStreamSimdjson(benchmark::State& state) { simdjsonReadsEveryValue(state, claudeStream()); }
BENCHMARK(BM_ClaudeStreamSimdjson);

void BM_ClaudeStreamSimdjsonTogether(benchmark::State& state) {
    simdjsonReadsEveryValueTogether(state, claudeStream());
}
BENCHMARK(BM_ClaudeStreamSimdjsonTogether);

// One line with a method as the client hands it on, mapped as the Codex adapter maps it.
template <class Object, class Value>
qsizetype mapped(CodexAppServerParser& parser, const Object& message, const Value& method) {
    const auto id = message.value(QLatin1String("id"));
    const auto params = message.value(QLatin1String("params")).toObject();
    if (id.isUndefined()) return parser.events(method.toString(), params, kNow).size();
    return parser.permissionRequest(method.toString(), QStringLiteral("codex-approval-1"), params, kNow) ? 1 : 0;
}

// What the adapter reads of the session's answers, by their ids: its requests were the
// initialize, the thread's start, then each turn's start.
std::vector<AgentJSONRPCResultMembers> answersRead() {
    return {AgentJSONRPCResultMembers::none(), CodexChatAdapter::threadStartMembers(),
            CodexChatAdapter::turnStartMembers()};
}

// The same of a resumed thread's: the initialize, the resume, the history's one page (its
// turns mapped as it is read), then each turn's start.
std::vector<AgentJSONRPCResultMembers> resumedAnswersRead(std::shared_ptr<CodexAppServerParser::Hydration> hydration) {
    return {AgentJSONRPCResultMembers::none(), CodexChatAdapter::resumeMembers(),
            CodexChatAdapter::historyPageMembers(std::move(hydration)), CodexChatAdapter::turnStartMembers()};
}

// Each line as the client hands it on and the adapter maps it, the answers read as `read`
// says by their ids (the last for every later id).
qsizetype codexSession(const Recording& stream, const std::vector<AgentJSONRPCResultMembers>& read) {
    CodexAppServerParser parser;
    qsizetype events = 0;
    eachTree(stream, [&](const AgentChatJsonTree& tree) {
        const AgentChatJsonObject message = tree.root();
        if (const AgentChatJsonValue method = message.value(QLatin1String("method")); method.isString()) {
            events += mapped(parser, message, method);
            return;
        }
        // The waiting request's caller takes what it reads of the result as Qt's object.
        const std::int64_t id = message.value(QLatin1String("id")).toInteger().value_or(1);
        const auto last = std::int64_t(read.size());
        const AgentJSONRPCResultMembers& members = read[std::size_t(std::clamp<std::int64_t>(id, 1, last) - 1)];
        events += members.read(message.value(QLatin1String("result")).toObject()).size();
    });
    return events;
}

void BM_CodexSessionParser(benchmark::State& state) {
    const Recording& stream = codexStream();
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    const std::vector<AgentJSONRPCResultMembers> read = answersRead();
    for (auto _ : state) benchmark::DoNotOptimize(codexSession(stream, read));
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}
BENCHMARK(BM_CodexSessionParser);

// A resumed thread as the adapter reads it: the history page's turns mapped on the tree as
// the page is read, then rebuilt as the chat's events.
void BM_CodexResumedSessionParser(benchmark::State& state) {
    const Recording& stream = codexResumedStream();
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    for (auto _ : state) {
        auto hydration = std::make_shared<CodexAppServerParser::Hydration>(kNow);
        qsizetype events = codexSession(stream, resumedAnswersRead(hydration));
        events += std::move(*hydration).events().size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}
BENCHMARK(BM_CodexResumedSessionParser);

// The reference: the resume's answer and the history page read into Qt's objects whole, the
// page's turns put into the thread and the thread rebuilt from them.
void BM_CodexResumedSessionParserWholeAnswers(benchmark::State& state) {
    const Recording& stream = codexResumedStream();
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    const AgentJSONRPCResultMembers whole;
    const std::vector<AgentJSONRPCResultMembers> read{AgentJSONRPCResultMembers::none(), whole, whole,
                                                      CodexChatAdapter::turnStartMembers()};
    for (auto _ : state) {
        CodexAppServerParser parser;
        qsizetype events = 0;
        QJsonObject thread;
        eachTree(stream, [&](const AgentChatJsonTree& tree) {
            const AgentChatJsonObject message = tree.root();
            if (const AgentChatJsonValue method = message.value(QLatin1String("method")); method.isString()) {
                events += mapped(parser, message, method);
                return;
            }
            const std::int64_t id = message.value(QLatin1String("id")).toInteger().value_or(1);
            const QJsonObject result = read[std::size_t(std::clamp<std::int64_t>(id, 1, 4) - 1)].read(
                message.value(QLatin1String("result")).toObject());
            if (id == 2) thread = result.value(QLatin1String("thread")).toObject();
            if (id == 3) {
                QJsonArray turns;
                for (const QJsonValue& turn : result.value(QLatin1String("data")).toArray()) turns.append(turn);
                thread.insert(QStringLiteral("turns"), turns);
                events += CodexAppServerParser::hydrationEvents(thread, kNow).size();
            }
            events += result.size();
        });
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}
BENCHMARK(BM_CodexResumedSessionParserWholeAnswers);

void BM_CodexSessionParserThroughQtJson(benchmark::State& state) {
    const Recording& stream = codexStream();
    if (stream.lines.isEmpty()) {
        state.SkipWithError("the recording is missing");
        return;
    }
    for (auto _ : state) {
        CodexAppServerParser parser;
        qsizetype events = 0;
        for (const QString& line : stream.decoded) {
            const auto message = P::jsonObject(line);
            if (!message) continue;
            if (const QJsonValue method = message->value(QLatin1String("method")); method.isString())
                events += mapped(parser, *message, method);
            else
                events += message->value(QLatin1String("result")).toObject().isEmpty() ? 0 : 1;
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stream.bytes);
}
BENCHMARK(BM_CodexSessionParserThroughQtJson);

void BM_CodexSessionSimdjson(benchmark::State& state) { simdjsonReadsEveryValue(state, codexStream()); }
BENCHMARK(BM_CodexSessionSimdjson);

void BM_CodexSessionSimdjsonTogether(benchmark::State& state) { simdjsonReadsEveryValueTogether(state, codexStream()); }
BENCHMARK(BM_CodexSessionSimdjsonTogether);

void BM_CodexResumedSessionSimdjson(benchmark::State& state) { simdjsonReadsEveryValue(state, codexResumedStream()); }
BENCHMARK(BM_CodexResumedSessionSimdjson);

void BM_CodexResumedSessionSimdjsonTogether(benchmark::State& state) {
    simdjsonReadsEveryValueTogether(state, codexResumedStream());
}
BENCHMARK(BM_CodexResumedSessionSimdjsonTogether);

}  // namespace

BENCHMARK_MAIN();
