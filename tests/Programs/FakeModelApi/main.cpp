// fake-model-api: stands in for the model services the agent CLIs talk to, so a real
// CLI can run offline on loopback. One plain-HTTP server answers every dialect by path:
//
//   POST /v1/messages[/count_tokens]            Anthropic Messages (Claude Code)
//   POST /v1/responses                          OpenAI Responses (Codex)
//   POST /v1/chat/completions                   OpenAI-compatible chat (OpenCode)
//   POST /v1beta/models/M:streamGenerateContent Gemini (Gemini CLI), also :generateContent
//                                               and :countTokens
//   GET  .../models                             a one-model list in each dialect
//
//   fake-model-api [--port N] [--log FILE] [--delay-ms N]
//
// It prints "listening PORT" on standard output once it accepts connections. Every
// answer is the text "Fake reply N: " and the start of the last user text, streamed in
// small pieces where the request asks for a stream. Directives in the last user text:
//   [[slow]]        stream the reply over about 30 seconds (to interrupt it)
//   [[tool CMD]]    ask for the dialect's shell tool with command CMD, unless the last
//                   message already carries a tool result
//   [[after FILE]]  answer only once FILE exists (a test's go-ahead), a relative FILE in the
//                   folder of the log
// --log appends one JSON line per request: method, path and body.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

QString gLogPath;
int gDelayMs = 0;
int gReplyCount = 0;

struct Request {
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray query;
    QJsonObject body;
};

struct ToolAsk {
    QString command;
};

// What the model says to one request.
struct Answer {
    QString text;
    std::optional<ToolAsk> tool;
    bool slow = false;
};

// The CLIs put their own context ("<system-reminder>…") in parts before the user's.
bool isCliContext(const QString& text) { return text.trimmed().startsWith('<'); }

// The last text part of a message that is not the CLI's own context.
QString textOf(const QJsonValue& content) {
    if (content.isString()) return content.toString();
    QString last;
    for (const auto& part : content.toArray()) {
        const auto text = part.toObject().value("text").toString();
        if (!text.isEmpty() && !isCliContext(text)) last = text;
    }
    return last;
}

// The last user text and whether the last message is a tool result, across dialects.
struct LastTurn {
    QString userText;
    bool afterToolResult = false;
};

LastTurn lastTurnOf(const Request& request) {
    LastTurn turn;
    const auto& body = request.body;
    if (body.contains("contents")) {  // Gemini
        const auto contents = body.value("contents").toArray();
        for (const auto& entry : contents) {
            const auto object = entry.toObject();
            if (object.value("role").toString() != "user") continue;
            bool hasResponse = false;
            QString text;  // the last text part: the first ones hold the CLI's own context
            for (const auto& part : object.value("parts").toArray()) {
                const auto p = part.toObject();
                if (p.contains("functionResponse")) hasResponse = true;
                const auto partText = p.value("text").toString();
                if (!partText.isEmpty() && !isCliContext(partText)) text = partText;
            }
            turn.afterToolResult = hasResponse;
            if (!text.isEmpty()) turn.userText = text;
        }
        return turn;
    }
    if (body.contains("input")) {  // Responses
        for (const auto& entry : body.value("input").toArray()) {
            const auto object = entry.toObject();
            const auto type = object.value("type").toString();
            if (type == "function_call_output" || type == "custom_tool_call_output") {
                turn.afterToolResult = true;
                continue;
            }
            if (object.value("role").toString() == "user") {
                turn.userText = textOf(object.value("content"));
                turn.afterToolResult = false;
            }
        }
        return turn;
    }
    for (const auto& entry : body.value("messages").toArray()) {  // Anthropic, chat
        const auto object = entry.toObject();
        const auto role = object.value("role").toString();
        if (role == "tool") {
            turn.afterToolResult = true;
            continue;
        }
        if (role != "user") continue;
        const auto content = object.value("content");
        bool hasResult = false;
        for (const auto& part : content.toArray())
            if (part.toObject().value("type").toString() == "tool_result") hasResult = true;
        turn.afterToolResult = hasResult;
        const auto text = textOf(content);
        if (!text.isEmpty() && !hasResult) turn.userText = text;
    }
    return turn;
}

Answer answerTo(const Request& request) {
    const auto turn = lastTurnOf(request);
    Answer answer;
    static const QRegularExpression toolPattern(QStringLiteral(R"(\[\[tool (.+?)\]\])"));
    const auto toolMatch = toolPattern.match(turn.userText);
    if (toolMatch.hasMatch() && !turn.afterToolResult) answer.tool = ToolAsk{toolMatch.captured(1)};
    answer.slow = turn.userText.contains(QStringLiteral("[[slow]]"));
    QString gist = turn.userText.simplified();
    if (gist.size() > 60) gist = gist.left(60);
    answer.text = QStringLiteral("Fake reply %1: %2").arg(++gReplyCount).arg(gist);
    if (turn.afterToolResult) answer.text = QStringLiteral("Fake reply %1: the command ran.").arg(gReplyCount);
    return answer;
}

QStringList piecesOf(const QString& text, bool slow) {
    QStringList pieces;
    const int size = slow ? std::max<int>(1, static_cast<int>(text.size() / 30)) : 8;
    for (qsizetype at = 0; at < text.size(); at += size) pieces << text.mid(at, size);
    return pieces;
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// One SSE stream: events written in order, with a pause between pieces when slow.
class Stream {
public:
    explicit Stream(QTcpSocket* socket) : m_socket(socket) {}
    void add(const QByteArray& event, const QJsonObject& data, int pauseMs = 0) {
        QByteArray chunk;
        if (!event.isEmpty()) chunk += "event: " + event + "\n";
        chunk += "data: " + compact(data) + "\n\n";
        m_chunks.push_back({chunk, pauseMs});
    }
    void addRaw(const QByteArray& chunk) { m_chunks.push_back({chunk, 0}); }
    void start() {
        m_socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: "
            "close\r\n\r\n");
        next(0);
    }

private:
    void next(std::size_t index) {
        if (!m_socket) return;
        if (index == m_chunks.size()) {
            m_socket->disconnectFromHost();
            return;
        }
        const auto& [chunk, pause] = m_chunks[index];
        QTimer::singleShot(pause, m_socket, [this, index, chunk] {
            if (!m_socket) return;
            m_socket->write(chunk);
            next(index + 1);
        });
    }
    QPointer<QTcpSocket> m_socket;
    std::vector<std::pair<QByteArray, int>> m_chunks;
};

void respondJson(QTcpSocket* socket, const QJsonObject& object, int status = 200) {
    const auto body = compact(object);
    socket->write("HTTP/1.1 " + QByteArray::number(status) +
                  " OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QString modelOf(const Request& request) {
    const auto model = request.body.value("model").toString();
    return model.isEmpty() ? QStringLiteral("fake-model") : model;
}

// Starts a stream that lives as long as its socket.
void keepStream(QTcpSocket* socket, const std::shared_ptr<Stream>& stream) {
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [stream] {});
    stream->start();
}

QJsonObject anthropicUsage(int output) {
    return {{"input_tokens", 10},
            {"output_tokens", output},
            {"cache_creation_input_tokens", 0},
            {"cache_read_input_tokens", 0}};
}

void answerAnthropic(QTcpSocket* socket, const Request& request) {
    if (request.path.endsWith("/count_tokens")) return respondJson(socket, {{"input_tokens", 10}});
    const auto answer = answerTo(request);
    const auto id = QStringLiteral("msg_fake%1").arg(gReplyCount);
    const auto toolInput = answer.tool ? QJsonObject{{"command", answer.tool->command}} : QJsonObject{};
    if (!request.body.value("stream").toBool()) {
        QJsonArray content{QJsonObject{{"type", "text"}, {"text", answer.text}}};
        if (answer.tool)
            content.append(QJsonObject{{"type", "tool_use"},
                                       {"id", QStringLiteral("toolu_fake%1").arg(gReplyCount)},
                                       {"name", "Bash"},
                                       {"input", toolInput}});
        return respondJson(socket, {{"id", id},
                                    {"type", "message"},
                                    {"role", "assistant"},
                                    {"model", modelOf(request)},
                                    {"content", content},
                                    {"stop_reason", answer.tool ? "tool_use" : "end_turn"},
                                    {"stop_sequence", QJsonValue::Null},
                                    {"usage", anthropicUsage(5)}});
    }
    auto stream = std::make_shared<Stream>(socket);
    stream->add("message_start", {{"type", "message_start"},
                                  {"message", QJsonObject{{"id", id},
                                                          {"type", "message"},
                                                          {"role", "assistant"},
                                                          {"model", modelOf(request)},
                                                          {"content", QJsonArray{}},
                                                          {"stop_reason", QJsonValue::Null},
                                                          {"stop_sequence", QJsonValue::Null},
                                                          {"usage", anthropicUsage(1)}}}});
    stream->add("content_block_start", {{"type", "content_block_start"},
                                        {"index", 0},
                                        {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
    for (const auto& piece : piecesOf(answer.text, answer.slow))
        stream->add("content_block_delta",
                    {{"type", "content_block_delta"},
                     {"index", 0},
                     {"delta", QJsonObject{{"type", "text_delta"}, {"text", piece}}}},
                    answer.slow ? 1000 : gDelayMs);
    stream->add("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    if (answer.tool) {
        stream->add("content_block_start",
                    {{"type", "content_block_start"},
                     {"index", 1},
                     {"content_block", QJsonObject{{"type", "tool_use"},
                                                   {"id", QStringLiteral("toolu_fake%1").arg(gReplyCount)},
                                                   {"name", "Bash"},
                                                   {"input", QJsonObject{}}}}});
        stream->add("content_block_delta",
                    {{"type", "content_block_delta"},
                     {"index", 1},
                     {"delta", QJsonObject{{"type", "input_json_delta"},
                                           {"partial_json", QString::fromUtf8(compact(toolInput))}}}});
        stream->add("content_block_stop", {{"type", "content_block_stop"}, {"index", 1}});
    }
    stream->add("message_delta", {{"type", "message_delta"},
                                  {"delta", QJsonObject{{"stop_reason", answer.tool ? "tool_use" : "end_turn"},
                                                        {"stop_sequence", QJsonValue::Null}}},
                                  {"usage", QJsonObject{{"output_tokens", 5}}}});
    stream->add("message_stop", {{"type", "message_stop"}});
    keepStream(socket, stream);
}

// The Responses shell tool the request offers, if any: its name and whether it takes a
// command array ("shell") or one command string.
std::optional<std::pair<QString, bool>> responsesShellTool(const Request& request) {
    for (const auto& tool : request.body.value("tools").toArray()) {
        const auto name = tool.toObject().value("name").toString();
        if (name == "shell") return std::pair{name, true};
        if (name == "shell_command" || name == "exec_command") return std::pair{name, false};
    }
    return std::nullopt;
}

void answerResponses(QTcpSocket* socket, const Request& request) {
    const auto answer = answerTo(request);
    const auto responseID = QStringLiteral("resp_fake%1").arg(gReplyCount);
    const auto messageID = QStringLiteral("msg_fake%1").arg(gReplyCount);
    const QJsonObject usage{{"input_tokens", 10},
                            {"input_tokens_details", QJsonObject{{"cached_tokens", 0}}},
                            {"output_tokens", 5},
                            {"output_tokens_details", QJsonObject{{"reasoning_tokens", 0}}},
                            {"total_tokens", 15}};
    auto stream = std::make_shared<Stream>(socket);
    stream->add("response.created", {{"type", "response.created"},
                                     {"response", QJsonObject{{"id", responseID}, {"status", "in_progress"}}}});
    QJsonArray output;
    const auto shell = answer.tool ? responsesShellTool(request) : std::nullopt;
    if (shell) {
        const auto& [name, takesArray] = *shell;
        const QJsonObject arguments =
            takesArray ? QJsonObject{{"command", QJsonArray{"bash", "-lc", answer.tool->command}}}
                       : QJsonObject{{name == "exec_command" ? "cmd" : "command", answer.tool->command}};
        const QJsonObject item{{"type", "function_call"},
                               {"id", QStringLiteral("fc_fake%1").arg(gReplyCount)},
                               {"call_id", QStringLiteral("call_fake%1").arg(gReplyCount)},
                               {"name", name},
                               {"arguments", QString::fromUtf8(compact(arguments))},
                               {"status", "completed"}};
        stream->add("response.output_item.added",
                    {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", item}});
        stream->add("response.output_item.done",
                    {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}});
        output.append(item);
    } else {
        stream->add("response.output_item.added", {{"type", "response.output_item.added"},
                                                   {"output_index", 0},
                                                   {"item", QJsonObject{{"type", "message"},
                                                                        {"id", messageID},
                                                                        {"role", "assistant"},
                                                                        {"status", "in_progress"},
                                                                        {"content", QJsonArray{}}}}});
        for (const auto& piece : piecesOf(answer.text, answer.slow))
            stream->add("response.output_text.delta",
                        {{"type", "response.output_text.delta"},
                         {"item_id", messageID},
                         {"output_index", 0},
                         {"content_index", 0},
                         {"delta", piece}},
                        answer.slow ? 1000 : gDelayMs);
        const QJsonObject item{
            {"type", "message"},
            {"id", messageID},
            {"role", "assistant"},
            {"status", "completed"},
            {"content",
             QJsonArray{QJsonObject{{"type", "output_text"}, {"text", answer.text}, {"annotations", QJsonArray{}}}}}};
        stream->add("response.output_item.done",
                    {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}});
        output.append(item);
    }
    stream->add(
        "response.completed",
        {{"type", "response.completed"},
         {"response", QJsonObject{{"id", responseID}, {"status", "completed"}, {"output", output}, {"usage", usage}}}});
    keepStream(socket, stream);
}

void answerChatCompletions(QTcpSocket* socket, const Request& request) {
    const auto answer = answerTo(request);
    const auto id = QStringLiteral("chatcmpl-fake%1").arg(gReplyCount);
    const auto model = modelOf(request);
    const auto chunk = [&](const QJsonObject& delta, const QJsonValue& finish) {
        return QJsonObject{
            {"id", id},
            {"object", "chat.completion.chunk"},
            {"created", 1700000000},
            {"model", model},
            {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
    };
    if (!request.body.value("stream").toBool()) {
        return respondJson(
            socket, {{"id", id},
                     {"object", "chat.completion"},
                     {"created", 1700000000},
                     {"model", model},
                     {"choices",
                      QJsonArray{QJsonObject{{"index", 0},
                                             {"message", QJsonObject{{"role", "assistant"}, {"content", answer.text}}},
                                             {"finish_reason", "stop"}}}},
                     {"usage", QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}});
    }
    auto stream = std::make_shared<Stream>(socket);
    stream->add({}, chunk({{"role", "assistant"}, {"content", ""}}, QJsonValue::Null));
    bool toolAsked = false;
    if (answer.tool) {
        for (const auto& tool : request.body.value("tools").toArray()) {
            const auto name = tool.toObject().value("function").toObject().value("name").toString();
            if (name != "bash") continue;
            const QJsonObject arguments{{"command", answer.tool->command}, {"description", "Runs the command"}};
            stream->add(
                {}, chunk({{"tool_calls",
                            QJsonArray{QJsonObject{
                                {"index", 0},
                                {"id", QStringLiteral("call_fake%1").arg(gReplyCount)},
                                {"type", "function"},
                                {"function",
                                 QJsonObject{{"name", name}, {"arguments", QString::fromUtf8(compact(arguments))}}}}}}},
                          QJsonValue::Null));
            toolAsked = true;
            break;
        }
    }
    if (!toolAsked)
        for (const auto& piece : piecesOf(answer.text, answer.slow))
            stream->add({}, chunk({{"content", piece}}, QJsonValue::Null), answer.slow ? 1000 : gDelayMs);
    stream->add({}, chunk({}, toolAsked ? "tool_calls" : "stop"));
    auto usage = chunk({}, QJsonValue::Null);
    usage.insert("choices", QJsonArray{});
    usage.insert("usage", QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}});
    stream->add({}, usage);
    stream->addRaw("data: [DONE]\n\n");
    keepStream(socket, stream);
}

// A neutral value for a JSON schema, for Gemini's JSON-mode side calls (routing,
// next speaker): the first enum choice, "user" for a speaker, 1 for numbers.
QJsonValue neutralValue(const QJsonObject& schema, const QString& name) {
    if (schema.contains("enum")) return schema.value("enum").toArray().first();
    const auto type = schema.value("type").toString().toUpper();
    if (type == "OBJECT") {
        QJsonObject object;
        const auto properties = schema.value("properties").toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it)
            object.insert(it.key(), neutralValue(it.value().toObject(), it.key()));
        return object;
    }
    if (type == "ARRAY") return QJsonArray{};
    if (type == "INTEGER" || type == "NUMBER") return 1;
    if (type == "BOOLEAN") return false;
    if (name.contains("speaker")) return QStringLiteral("user");
    return QStringLiteral("The fake model has answered.");
}

QString geminiJsonAnswer(const Request& request) {
    const auto config = request.body.value("generationConfig").toObject();
    auto schema = config.value("responseJsonSchema").toObject();
    if (schema.isEmpty()) schema = config.value("responseSchema").toObject();
    const auto value = neutralValue(schema, {});
    return value.isObject() ? QString::fromUtf8(compact(value.toObject())) : QStringLiteral("{}");
}

QJsonObject geminiChunk(const QJsonArray& parts, const QJsonValue& finish) {
    QJsonObject candidate{{"content", QJsonObject{{"role", "model"}, {"parts", parts}}}, {"index", 0}};
    if (!finish.isNull()) candidate.insert("finishReason", finish);
    return {
        {"candidates", QJsonArray{candidate}},
        {"usageMetadata", QJsonObject{{"promptTokenCount", 10}, {"candidatesTokenCount", 5}, {"totalTokenCount", 15}}},
        {"modelVersion", "gemini-fake"}};
}

void answerGemini(QTcpSocket* socket, const Request& request) {
    if (request.path.endsWith(":countTokens")) return respondJson(socket, {{"totalTokens", 10}});
    const bool jsonMode =
        request.body.value("generationConfig").toObject().value("responseMimeType").toString() == "application/json";
    const auto answer = answerTo(request);
    QJsonArray parts;
    if (answer.tool && !jsonMode)
        parts.append(
            QJsonObject{{"functionCall", QJsonObject{{"name", "run_shell_command"},
                                                     {"args", QJsonObject{{"command", answer.tool->command}}}}}});
    if (!request.path.endsWith(":streamGenerateContent")) {
        if (parts.isEmpty()) parts.append(QJsonObject{{"text", jsonMode ? geminiJsonAnswer(request) : answer.text}});
        return respondJson(socket, geminiChunk(parts, "STOP"));
    }
    auto stream = std::make_shared<Stream>(socket);
    if (!parts.isEmpty()) {
        stream->add({}, geminiChunk(parts, "STOP"));
    } else {
        const auto text = jsonMode ? geminiJsonAnswer(request) : answer.text;
        const auto pieces = piecesOf(text, answer.slow);
        for (qsizetype i = 0; i < pieces.size(); ++i)
            stream->add({},
                        geminiChunk(QJsonArray{QJsonObject{{"text", pieces[i]}}},
                                    i + 1 == pieces.size() ? QJsonValue("STOP") : QJsonValue()),
                        answer.slow ? 1000 : gDelayMs);
    }
    keepStream(socket, stream);
}

void answerModels(QTcpSocket* socket, const Request& request) {
    if (request.path.startsWith("/v1beta"))
        return respondJson(
            socket,
            {{"models", QJsonArray{QJsonObject{{"name", "models/gemini-2.5-flash"},
                                               {"supportedGenerationMethods", QJsonArray{"generateContent"}}}}}});
    respondJson(socket, {{"object", "list"},
                         {"data", QJsonArray{QJsonObject{{"id", "fake-model"},
                                                         {"object", "model"},
                                                         {"type", "model"},
                                                         {"display_name", "Fake Model"},
                                                         {"created", 1700000000},
                                                         {"owned_by", "fake"}}}},
                         {"models", QJsonArray{}}});
}

void log(const Request& request) {
    if (gLogPath.isEmpty()) return;
    QFile file(gLogPath);
    if (!file.open(QIODevice::Append)) return;
    file.write(compact({{"method", QString::fromLatin1(request.method)},
                        {"path", QString::fromUtf8(request.path)},
                        {"query", QString::fromUtf8(request.query)},
                        {"body", request.body}}) +
               "\n");
}

void route(QTcpSocket* socket, const Request& request) {
    const auto& path = request.path;
    if (request.method == "GET" && path.endsWith("/models")) return answerModels(socket, request);
    if (path.contains("/messages")) return answerAnthropic(socket, request);
    if (path.endsWith("/responses")) return answerResponses(socket, request);
    if (path.endsWith("/chat/completions")) return answerChatCompletions(socket, request);
    if (path.contains(":streamGenerateContent") || path.contains(":generateContent") || path.contains(":countTokens"))
        return answerGemini(socket, request);
    respondJson(socket, {{"error", QJsonObject{{"message", "not served by the fake"}}}}, 404);
}

// Holds a request whose last user text names a go-ahead file until that file exists.
void routeWhenDue(QTcpSocket* socket, const Request& request) {
    static const QRegularExpression afterPattern(QStringLiteral(R"(\[\[after (.+?)\]\])"));
    const auto after = afterPattern.match(lastTurnOf(request).userText);
    if (after.hasMatch() && !QFile::exists(QFileInfo(gLogPath).dir().filePath(after.captured(1)))) {
        QTimer::singleShot(50, socket, [socket, request] { routeWhenDue(socket, request); });
        return;
    }
    route(socket, request);
}

// Reads one HTTP/1.1 request (Content-Length or chunked body) from a socket.
void serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
        buffer->append(socket->readAll());
        const auto headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        const auto head = buffer->left(headEnd);
        const auto lines = head.split('\n');
        const auto startLine = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        bool chunked = false;
        for (const auto& line : lines.mid(1)) {
            const auto colon = line.indexOf(':');
            if (colon < 0) continue;
            const auto name = line.left(colon).trimmed().toLower();
            const auto value = line.mid(colon + 1).trimmed();
            if (name == "content-length") length = value.toLongLong();
            if (name == "transfer-encoding" && value.toLower().contains("chunked")) chunked = true;
        }
        QByteArray body;
        auto rest = buffer->mid(headEnd + 4);
        if (chunked) {
            qsizetype at = 0;
            for (;;) {
                const auto lineEnd = rest.indexOf("\r\n", at);
                if (lineEnd < 0) return;
                const auto size = rest.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(nullptr, 16);
                if (size == 0) break;
                if (rest.size() < lineEnd + 2 + size + 2) return;
                body += rest.mid(lineEnd + 2, size);
                at = lineEnd + 2 + size + 2;
            }
        } else {
            if (rest.size() < length) return;
            body = rest.left(length);
        }
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        Request request;
        request.method = startLine.value(0);
        const auto target = startLine.value(1);
        const auto question = target.indexOf('?');
        request.path = question < 0 ? target : target.left(question);
        request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        request.body = QJsonDocument::fromJson(body).object();
        log(request);
        routeWhenDue(socket, request);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    const auto arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--port") port = static_cast<quint16>(arguments[i + 1].toUInt());
        if (arguments[i] == "--log") gLogPath = arguments[i + 1];
        if (arguments[i] == "--delay-ms") gDelayMs = arguments[i + 1].toInt();
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "fake-model-api: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (auto* socket = server.nextPendingConnection()) serve(socket);
    });
    std::printf("listening %u\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}
