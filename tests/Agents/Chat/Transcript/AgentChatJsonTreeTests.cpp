#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>

#include "Agents/Chat/Adapters/AgentChatLineAccumulator.h"
#include "Agents/Chat/Adapters/AgentChatProcessLimits.h"
#include "Agents/Chat/Adapters/CodexAppServerParser.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"
#include "Core/Execution/StreamingProcess.h"
#include "Terminal/TerminalFixtures.h"

namespace qm::jsontreetests {
namespace {

namespace P = AgentChatProtocolSupport;

const AgentChatTimestamp kNow{std::chrono::seconds{1'700'000'000}};

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Every recorded stream of the agents kept with the tests.
QStringList recordedStreams() {
    QStringList names;
    QDirIterator files(test::terminalFixturePath(QString()), {QStringLiteral("*.jsonl")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) names.append(QDir(test::terminalFixturePath(QString())).relativeFilePath(files.next()));
    names.sort();
    return names;
}

// Every line the agents recorded reads as Qt's reader reads it, and Claude Code's streams
// and the Codex app-server's notifications map to the same events, leaving the parser in
// the same state, through either reader.
TEST(AgentChatJsonTree, EveryRecordedLineReadsAsQtReadsIt) {
    const QStringList streams = recordedStreams();
    ASSERT_GE(streams.size(), 8);
    for (const QString& stream : streams) {
        SCOPED_TRACE(qPrintable(stream));
        const QStringList lines = test::terminalFixtureLines(stream);
        ASSERT_FALSE(lines.isEmpty());
        ClaudeStreamJSONParser throughQt;
        ClaudeStreamJSONParser throughTree;
        CodexAppServerParser codexThroughQt;
        CodexAppServerParser codexThroughTree;
        for (const QString& line : lines) {
            const std::optional<QJsonObject> object = P::jsonObject(line);
            const std::optional<AgentChatJsonTree> tree = AgentChatJsonTree::read(line);
            // A fixture that holds a template ("@@" for an id) is no JSON to either.
            ASSERT_EQ(tree.has_value(), object.has_value()) << qPrintable(line.left(120));
            if (!object) continue;
            EXPECT_EQ(tree->root().toJsonObject(), *object) << qPrintable(line.left(120));
            EXPECT_EQ(throughTree.events(tree->root(), kNow), throughQt.events(*object, kNow))
                << qPrintable(line.left(120));
            EXPECT_EQ(throughTree, throughQt);
            const QJsonValue method = object->value(QLatin1String("method"));
            if (!method.isString()) continue;
            const AgentChatJsonObject params = tree->root().value(QLatin1String("params")).toObject();
            EXPECT_EQ(codexThroughTree.events(method.toString(), params, kNow),
                      codexThroughQt.events(method.toString(), object->value(QLatin1String("params")).toObject(), kNow))
                << qPrintable(line.left(120));
            EXPECT_EQ(codexThroughTree, codexThroughQt);
        }
    }
}

// Lines at the edges of JSON: simdjson takes a line only where it reads it as Qt does,
// and leaves the rest to Qt's reader, so that no line reads otherwise than it did.
TEST(AgentChatJsonTree, ALineIsTakenOnlyWhereItReadsAsQtReadsIt) {
    const QString deep = text("{\"a\":") + text("[").repeated(2000) + text("]").repeated(2000) + u'}';
    const QString nested = text("{\"a\":") + text("[").repeated(500) + text("]").repeated(500) + u'}';
    const struct {
        const char* label;
        QString line;
        bool taken;
    } cases[] = {
        {"plain", text(R"({"type":"x","n":3,"f":1.5,"t":true,"z":null,"a":[1,"b",{}]})"), true},
        {"spaces, tabs and a carriage return around", text(" \t{\"a\":\t1}\r"), true},
        {"a line feed between the members", text("{\"a\":1,\n\"b\":2}"), true},
        {"a key named twice keeps its last value", text(R"({"a":1,"a":2})"), true},
        {"a string that begins with a byte order mark", text("{\"s\":\"\xEF\xBB\xBFx\"}"), true},
        {"escapes and a character beyond the basic plane", text(R"({"a":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})"), true},
        {"an escaped NUL", text(R"({"a":"x\u0000y"})"), true},
        {"whole doubles and negative zero", text(R"({"a":1.0,"b":-0,"c":1e2,"d":-1.5e-3})"), true},
        {"the integers at 64 bits",
         text(R"({"a":9223372036854775807,"b":-9223372036854775808,"c":9223372036854775808})"), true},
        {"keys in no order", text(R"({"é":1,"b":{"z":1,"a":2},"a":3})"), true},
        {"keys and strings with escapes beside plain ones",
         text(R"({"t\u0079pe":"a\nb","plain":"c","q\"k":"d\"e","e":"\\","f":"x\\"})"), true},
        {"keys alike in their first bytes", text(R"({"typ":1,"type":2,"types":3,"typeX":4,"":5,"ab":6,"abc":7})"),
         true},
        {"short texts alike but for one byte, in the middle or at either end",
         text(R"({"a":"abcdefgh12345678","b":"abcdefgh12345679","c":"bbcdefgh12345678","d":"abcdefghXYZ12345678",)"
              R"("e":"abcdefghxYZ12345678","f":"abcdefghXYz12345678","g":"abcdefg","h":"abcdefh","i":"abcdefgh1",)"
              R"("j":"abcdefgh2","k":"abcdefgh1"})"),
         true},
        {"keys alike but for their last byte, of each length around eight",
         text(R"({"abcd":1,"abce":2,"abcdefg":3,"abcdefh":4,"threadId":5,"threadIe":6,"threadIdX":7,"threadIdY":8})"),
         true},
        {"braces and brackets inside strings", text(R"({"a":[{"b":"}"},{"c":"\"}]"}],"d":{"e":{"f":"{["}},"g":"\\"})"),
         true},
        {"whole numbers of 18 and 19 digits",
         text(R"({"a":999999999999999999,"b":-999999999999999999,"c":1000000000000000000,"d":0,"e":-7})"), true},
        {"spaces around every token", text(" { \"a\" : \"x\" ,\t\"b\" :[ \"y\" , \"z\" ] , \"c\": \"\" } "), true},
        {"a line of escapes only",
         text("{\"a\":\"") + text("\\u00e9\\n").repeated(2000) + text("\",\"\\u0062\":\"") +
             text("\\\"").repeated(2000) + text("\"}"),
         true},
        {"nested 500 deep", nested, true},
        // Left to Qt's reader, which takes these.
        {"a tab unescaped in a string", text("{\"a\":\"x\ty\"}"), false},
        {"a lone surrogate", text(R"({"a":"\ud800"})"), false},
        {"an integer beyond 64 bits", text(R"({"a":100000000000000000000000})"), false},
        {"a space of another script around", text("\u00a0{\"a\":1}"), false},
        // Taken by neither.
        {"nested 2000 deep", deep, false},
        {"nested just past the bound", text("{\"a\":") + text("[").repeated(1000) + text("]").repeated(1000) + u'}',
         false},
        {"trailing text", text(R"({"a":1} x)"), false},
        {"two objects", text(R"({"a":1}{"b":2})"), false},
        {"an array", text("[1,2]"), false},
        {"a string", text(R"("text")"), false},
        {"a number beyond a double", text(R"({"a":1e400})"), false},
        {"a missing value", text(R"({"a":})"), false},
        {"a cut line", text(R"({"a":"b)"), false},
        {"a bad word", text(R"({"a":tru})"), false},
        {"a leading zero", text(R"({"a":01})"), false},
        {"nothing", text(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<AgentChatJsonTree> tree = AgentChatJsonTree::read(c.line.toUtf8());
        EXPECT_EQ(tree.has_value(), c.taken);
        // The decoded line, encoded into the tree's own store, is taken alike and reads alike.
        const std::optional<AgentChatJsonTree> decoded = AgentChatJsonTree::read(c.line);
        EXPECT_EQ(decoded.has_value(), c.taken);
        if (decoded && tree) {
            EXPECT_EQ(decoded->root().toJsonObject(), tree->root().toJsonObject());
        }
        const std::optional<QJsonObject> object = P::jsonObject(c.line);
        if (!tree) continue;
        // What simdjson takes, Qt takes the same way.
        ASSERT_TRUE(object.has_value());
        EXPECT_EQ(tree->root().toJsonObject(), *object);
        EXPECT_EQ(tree->root().isEmpty(), object->isEmpty());
        if (!object->isEmpty()) {
            EXPECT_EQ(tree->root().firstValue().toJsonValue(), object->begin().value());
        }
        for (const QString& key : object->keys()) {
            // The parsers name their keys in ASCII.
            if (key.toLatin1() != key.toUtf8()) continue;
            const AgentChatJsonValue value = tree->root().value(QLatin1String(key.toLatin1()));
            EXPECT_EQ(value.toJsonValue(), object->value(key)) << qPrintable(key);
            EXPECT_EQ(P::string(value), P::string(object->value(key))) << qPrintable(key);
            EXPECT_EQ(P::int_(value), P::int_(object->value(key))) << qPrintable(key);
            EXPECT_EQ(P::double_(value), P::double_(object->value(key))) << qPrintable(key);
        }
        EXPECT_TRUE(tree->root().value(QLatin1String("missing")).isUndefined());
        EXPECT_TRUE(tree->root().value(QLatin1String("typeY")).isUndefined());
    }

    // A lone surrogate in the decoded text, which Qt's encoder writes as "?", is left to
    // Qt's reader.
    const QString lone = text(R"({"a":"x)") + QChar(0xd800) + text(R"(y","b":"z)") + QChar(0xdc00) + text(R"("})");
    EXPECT_FALSE(AgentChatJsonTree::read(lone).has_value());
    const std::optional<QJsonObject> object = P::jsonObject(lone);
    ASSERT_TRUE(object.has_value());
    const std::optional<AgentChatJsonTree> encoded = AgentChatJsonTree::read(lone.toUtf8());
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->root().toJsonObject(), *object);
}

// A line's bytes as the adapters read them: simdjson's tree of the bytes themselves, else
// Qt's reader of the decoded line.
std::optional<QJsonObject> readBytes(const QByteArray& bytes) {
    if (const auto tree = AgentChatJsonTree::read(QByteArrayView(bytes))) return tree->root().toJsonObject();
    return P::jsonObject(QString::fromUtf8(bytes));
}

// The same line decoded first, the tree then built from the decoded text.
std::optional<QJsonObject> readDecoded(const QByteArray& bytes) {
    const QString line = QString::fromUtf8(bytes);
    if (const auto tree = AgentChatJsonTree::read(QStringView(line))) return tree->root().toJsonObject();
    return P::jsonObject(line);
}

// Bytes that are not valid UTF-8 are left to Qt's reader of the decoded line, so that they
// read as U+FFFD as they did when every line was decoded before it was read.
TEST(AgentChatJsonTree, ALinesBytesReadAsTheDecodedLine) {
    const QString bad(QChar(0xFFFD));
    const struct {
        const char* label;
        QByteArray bytes;
        // The line's "s", or none where the line is no object.
        std::optional<QString> s;
        bool takenAsBytes;
    } cases[] = {
        {"valid UTF-8", "{\"s\":\"caf\xC3\xA9 \xF0\x9F\x99\x82\"}", text("caf\u00e9 \U0001F642"), true},
        {"a byte never in UTF-8",
         "{\"s\":\"a\xFF"
         "b\"}",
         "a" + bad + "b", false},
        {"a sequence cut short", "{\"s\":\"a\xE2\x82\"}", "a" + bad.repeated(2), false},
        {"a surrogate encoded",
         "{\"s\":\"a\xED\xA0\x80"
         "b\"}",
         "a" + bad.repeated(3) + "b", false},
        {"an overlong encoding", "{\"s\":\"\xC0\xAF\"}", bad.repeated(2), false},
        {"past the last code point", "{\"s\":\"\xF4\x90\x80\x80\"}", bad.repeated(4), false},
        {"a bad byte in a key", "{\"s\":\"x\",\"k\xFF\":1}", text("x"), false},
        {"a byte order mark before the object", "\xEF\xBB\xBF{\"s\":\"x\"}", text("x"), false},
        // Dropped at the start of a text, as Qt's reader drops it.
        {"a byte order mark beginning a string", "{\"s\":\"\xEF\xBB\xBFx\"}", text("x"), true},
        {"a bad byte after the object", "{\"s\":\"x\"}\xFF", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AgentChatJsonTree::read(QByteArrayView(c.bytes)).has_value(), c.takenAsBytes);
        const std::optional<QJsonObject> read = readBytes(c.bytes);
        EXPECT_EQ(read, readDecoded(c.bytes));
        ASSERT_EQ(read.has_value(), c.s.has_value());
        if (read) {
            EXPECT_EQ(read->value(QLatin1String("s")).toString(), *c.s);
        }
    }
}

// One line as the reader of a read's lines handed it on: its bytes, and its tree's object.
struct ReadLine {
    QByteArray bytes;
    std::optional<QJsonObject> object;
    bool operator==(const ReadLine&) const = default;
};

void PrintTo(const ReadLine& line, std::ostream* out) {
    *out << line.bytes.left(80).toStdString() << (line.object ? " (tree)" : " (none)");
}

// `lines`, each ended by a line feed, as the line accumulator joins them.
QByteArray joined(const QList<QByteArray>& lines) {
    QByteArray bytes;
    for (const QByteArray& line : lines) bytes += line + '\n';
    return bytes + AgentChatJsonLines::ending().toByteArray();
}

QList<ReadLine> readTogether(const QByteArray& read) {
    QList<ReadLine> out;
    AgentChatJsonLines lines(read);
    while (lines.next())
        out.append({lines.line().toByteArray(),
                    lines.tree() ? std::optional(lines.tree()->root().toJsonObject()) : std::nullopt});
    return out;
}

// What each line, read alone, gives; empty lines give nothing.
QList<ReadLine> readAlone(const QList<QByteArray>& lines) {
    QList<ReadLine> out;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        const auto tree = AgentChatJsonTree::read(QByteArrayView(line));
        out.append({line, tree ? std::optional(tree->root().toJsonObject()) : std::nullopt});
    }
    return out;
}

// The lines of one read, read together, give each line what it gives alone: a line that is
// no JSON object costs its neighbours nothing, and no line is taken with another's bytes.
TEST(AgentChatJsonLines, EachLineOfAReadReadsAsItReadsAlone) {
    const QByteArray good = R"({"method":"item/agentMessage/delta","params":{"delta":"a\nb","itemId":"i"}})";
    const QByteArray escapes = R"({"t\u0079pe":"a\"b","n":[1,{"k":"\u00e9"}],"plain":"c"})";
    const QByteArray deep = "{\"a\":" + QByteArray(1001, '[') + QByteArray(1001, ']') + "}";
    const struct {
        const char* label;
        QList<QByteArray> lines;
        // Lines whose trees the read must hold (the rest have none alone either).
        int trees;
    } cases[] = {
        {"good lines, with escapes", {good, escapes, good}, 3},
        {"a malformed line between good ones", {good, R"({"a":})", escapes}, 2},
        {"a string left open", {good, R"({"a":"x)", R"({"b":"y"})", good}, 3},
        {"a line only the next completes", {R"({"a":"x)", R"(","b":1})", good}, 1},
        {"an object cut by a line feed", {R"({"a":1,)", R"("b":2})", good}, 1},
        {"a value on the next line", {good, R"({"e":)", R"({"f":"z","g":{"h":"x\ny"}})", good}, 3},
        {"two objects on one line", {good, R"({"a":1}{"b":2})", good}, 2},
        {"an object closed twice", {good, R"({"a":1}})", good}, 2},
        {"text after the object", {good, R"({"a":1} x)", good}, 2},
        {"lines that are no objects", {R"([1,2])", good, "7", R"("text")", "null", good}, 2},
        {"white space, empty lines and carriage returns", {"  ", "", good + "\r", "", "\t" + escapes + " "}, 2},
        {"a first line that begins with spaces", {"   " + good, good}, 2},
        {"bytes not UTF-8 in one line", {good, "{\"a\":\"\xFF\"}", good}, 2},
        {"a byte order mark", {good, "\xEF\xBB\xBF" + good, good}, 2},
        {"nested past the bound", {good, deep, good}, 2},
        {"left to Qt's reader", {good, "{\"a\":\"x\ty\"}", R"({"a":"\ud800"})", good}, 2},
        {"a last line cut short", {good, R"({"a":[1,)"}, 1},
        {"one line", {good}, 1},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QList<ReadLine> together = readTogether(joined(c.lines));
        EXPECT_EQ(together, readAlone(c.lines));
        EXPECT_EQ(std::ranges::count_if(together, [](const ReadLine& line) { return line.object.has_value(); }),
                  c.trees);
    }
}

// The recorded streams, read as the agent process hands them on (reads of a pipe's size, a
// line cut between two of them, one read ending mid-line), give every line what it gives
// alone, through the stream parsers too.
TEST(AgentChatJsonLines, RecordedStreamsReadInReadsAsLineByLine) {
    for (const QString& stream : recordedStreams()) {
        SCOPED_TRACE(qPrintable(stream));
        QFile file(test::terminalFixturePath(stream));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Reads of a pipe's size, and reads that cut most lines.
        for (const qsizetype size : {StreamingProcess::readChunkBytes, qsizetype(100)}) {
            AgentChatLineAccumulator accumulator(AgentChatProcessLimits().maximumLineBytes);
            QList<ReadLine> together;
            for (qsizetype at = 0; at <= bytes.size(); at += size) {
                const QByteArray chunk = bytes.mid(at, size);
                together +=
                    readTogether(accumulator.consumeTogether(chunk, chunk.isEmpty(), AgentChatJsonLines::ending()));
            }
            EXPECT_EQ(together, readAlone(bytes.split('\n'))) << size;
        }
    }
}

// A read opened while another is (a nested event loop handing on another agent's output)
// reads on its own, and the first goes on where it was.
TEST(AgentChatJsonLines, AReadOpenedWhileAnotherIsReadsOnItsOwn) {
    const QList<QByteArray> first{R"({"a":1})", R"({"b":"x\ny"})", R"({"c":[3]})"};
    const QList<QByteArray> second{R"({"d":4})", R"({"e":)", R"({"f":"z"})"};
    const QByteArray firstRead = joined(first);
    const QByteArray secondRead = joined(second);
    QList<ReadLine> outer;
    AgentChatJsonLines lines(firstRead);
    while (lines.next()) {
        outer.append({lines.line().toByteArray(),
                      lines.tree() ? std::optional(lines.tree()->root().toJsonObject()) : std::nullopt});
        if (outer.size() == 1) {
            EXPECT_EQ(readTogether(secondRead), readAlone(second));
        }
    }
    EXPECT_EQ(outer, readAlone(first));
    // And the shared reader is free again.
    EXPECT_EQ(readTogether(secondRead), readAlone(second));
}

}  // namespace
}  // namespace qm::jsontreetests
