// scripted-chat-agent: stands in for a coding agent run headless for a chat card. It
// follows the steps given as its arguments, in order, and records what it was given.
//
//   scripted-chat-agent [--record FILE] [--] STEP...
//
// When SCRIPTED_CHAT_AGENT_SCRIPT names a file, every argument is only recorded (so the
// program can stand in for an agent whose own flags it is given) and the steps come
// from that file, one a line. The file holds one script per run, separated by lines
// "--": the first start takes the first, and every start counts itself in the file
// FILE.runs. SCRIPTED_CHAT_AGENT_RECORD then names the record file.
//
//   --record FILE   append to FILE, one line each and written at once: "arg <n> <text>"
//                   for every argument, "env <KEY=value>" for every environment entry,
//                   "cwd <path>", then "input <line>" for every line read and
//                   "input-end" when input ends. Bytes outside printable ASCII, and the
//                   backslash, are written as \xHH.
//
// Steps (TEXT takes the escapes \n, \r, \t, \\ and \xHH; nothing is added to it):
//   out TEXT        write TEXT to standard output
//   err TEXT        write TEXT to standard error
//   repeat COUNT TEXT      write TEXT COUNT times to standard output, every "@@" in it
//                   replaced by the number of the copy (1 to COUNT); nothing is read
//   repeat-err COUNT TEXT  the same to standard error
//   read            wait for one line of input (recorded); at the end of input, go on
//   reply PREFIX    write PREFIX, the last line read and a line feed to standard output
//   field KEY TEXT  write TEXT with every "@@" replaced by the string value of the first
//                   member named KEY in the last line read (empty when there is none)
//   field-upper KEY TEXT  the same with the value in upper case
//   answer METHOD TEXT  read lines (recorded) up to a request for METHOD, one that has an
//                   "id", and write TEXT with every "@@" replaced by that id as written
//                   (a number, or a string with its quotes); at the end of input, go on
//   hold METHOD     the same reading, but keep the request's id for `release`
//   release METHOD TEXT  write TEXT with every "@@" replaced by the id held for METHOD
//   request ID METHOD [PARAMS]  write the request {"id":ID,"method":"METHOD","params":PARAMS}
//                   without a "jsonrpc" member (ID as given: 7 or "a"; PARAMS {} when
//                   left out), then read lines (recorded) up to the response, one with
//                   the same id and no "method", recorded as "reply <line>"
//   close-input     close standard input (later writes to it fail)
//   sleep MS        sleep MS milliseconds
//   wait-file PATH  wait until a file PATH exists (the test's go-ahead at a point it chose)
//   ignore-term     ignore SIGTERM from here on
//   hold-output MS  leave a child behind that holds standard output and error open for
//                   MS milliseconds
//   exit CODE       exit with CODE
// After the last step the program exits with 0.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

FILE* record = nullptr;

std::string escaped(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void note(const std::string& line) {
    if (record == nullptr) return;
    std::fputs(line.c_str(), record);
    std::fputc('\n', record);
    std::fflush(record);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            out += '\r';
        } else if (next == 't') {
            out += '\t';
        } else if (next == 'x' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(count);
    }
}

void sleepMilliseconds(long ms) {
    timespec span{ms / 1000, (ms % 1000) * 1'000'000};
    while (::nanosleep(&span, &span) != 0 && errno == EINTR) {}
}

// One line of input, read a byte at a time so that nothing after it is taken.
bool readLine(std::string& line) {
    line.clear();
    for (;;) {
        char c;
        const ssize_t count = ::read(STDIN_FILENO, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

// The JSON string value of the first member named `key`; of the escapes only the quote,
// the backslash and the slash are undone.
std::string stringMember(const std::string& line, std::string_view key) {
    std::string marker(1, '"');
    marker.append(key).push_back('"');
    std::size_t at = line.find(marker);
    if (at == std::string::npos) return {};
    at = line.find_first_not_of(" \t", at + marker.size());
    if (at == std::string::npos || line[at] != ':') return {};
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line[at] != '"') return {};
    std::string value;
    for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '/'))
            ++i;
        value += line[i];
    }
    return value;
}

// The JSON text of the first member named `key` when its value is a scalar, as written: a
// string with its quotes and escapes, or a number, true, false or null.
std::string rawMember(const std::string& line, std::string_view key) {
    std::string marker(1, '"');
    marker.append(key).push_back('"');
    std::size_t at = line.find(marker);
    if (at == std::string::npos) return {};
    at = line.find_first_not_of(" \t", at + marker.size());
    if (at == std::string::npos || line[at] != ':') return {};
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line[at] == '{' || line[at] == '[') return {};
    if (line[at] != '"') {
        const std::size_t end = line.find_first_of(",} \t", at);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    std::size_t end = at + 1;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    return end < line.size() ? line.substr(at, end - at + 1) : std::string();
}

std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// The steps of this start from a script file, one script per start.
std::vector<std::string> scriptedSteps(const std::string& path) {
    std::size_t run = 0;
    {
        std::ifstream runs(path + ".runs");
        std::string seen((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
        run = seen.size();
    }
    std::ofstream(path + ".runs", std::ios::app) << 'x';
    std::ifstream file(path);
    std::vector<std::string> steps;
    std::size_t section = 0;
    for (std::string line; std::getline(file, line);) {
        if (line == "--") {
            ++section;
            continue;
        }
        if (section == run && !line.empty()) steps.push_back(line);
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    std::vector<std::string> steps;
    if (const char* script = std::getenv("SCRIPTED_CHAT_AGENT_SCRIPT"); script != nullptr && *script != '\0') {
        if (const char* path = std::getenv("SCRIPTED_CHAT_AGENT_RECORD")) record = std::fopen(path, "a");
        steps = scriptedSteps(script);
    } else {
        if (argc > 2 && std::strcmp(argv[1], "--record") == 0) {
            record = std::fopen(argv[2], "a");
            first = 3;
        }
        if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
        for (int i = first; i < argc; ++i) steps.emplace_back(argv[i]);
    }
    for (int i = 0; i < argc; ++i) note("arg " + std::to_string(i) + " " + escaped(argv[i]));
    for (char** entry = environ; *entry != nullptr; ++entry) note("env " + escaped(*entry));
    if (char* folder = ::getcwd(nullptr, 0)) {
        note("cwd " + escaped(folder));
        std::free(folder);
    }

    std::string lastLine;
    std::map<std::string, std::string, std::less<>> heldIDs;
    // Reads up to a request for `method`; its id, or empty at the end of input.
    const auto awaitRequest = [&lastLine](std::string_view method) {
        while (readLine(lastLine)) {
            note("input " + escaped(lastLine));
            const std::string id = rawMember(lastLine, "id");
            if (!id.empty() && stringMember(lastLine, "method") == method) return id;
        }
        note("input-end");
        return std::string();
    };
    for (const std::string& text : steps) {
        const std::string_view step = text;
        const auto space = step.find(' ');
        const std::string_view verb = step.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view() : step.substr(space + 1);
        if (verb == "out") {
            writeAll(STDOUT_FILENO, unescaped(rest));
        } else if (verb == "err") {
            writeAll(STDERR_FILENO, unescaped(rest));
        } else if (verb == "repeat" || verb == "repeat-err") {
            const auto gap = rest.find(' ');
            const long count = std::strtol(std::string(rest.substr(0, gap)).c_str(), nullptr, 10);
            const std::string body =
                unescaped(gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1));
            const int fd = verb == "repeat" ? STDOUT_FILENO : STDERR_FILENO;
            // Written in large pieces, as a flooding agent would.
            std::string batch;
            for (long copy = 1; copy <= count; ++copy) {
                batch += replaced(body, "@@", std::to_string(copy));
                if (batch.size() >= 65536 || copy == count) {
                    writeAll(fd, batch);
                    batch.clear();
                }
            }
        } else if (verb == "read") {
            if (readLine(lastLine)) {
                note("input " + escaped(lastLine));
            } else {
                note("input-end");
            }
        } else if (verb == "reply") {
            writeAll(STDOUT_FILENO, unescaped(rest) + lastLine + "\n");
        } else if (verb == "field" || verb == "field-upper") {
            const auto gap = rest.find(' ');
            const std::string_view key = rest.substr(0, gap);
            const std::string_view body = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
            std::string value = stringMember(lastLine, key);
            if (verb == "field-upper")
                for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            writeAll(STDOUT_FILENO, replaced(unescaped(body), "@@", value));
        } else if (verb == "answer" || verb == "hold") {
            const auto gap = rest.find(' ');
            const std::string_view method = rest.substr(0, gap);
            const std::string id = awaitRequest(method);
            if (verb == "hold") {
                heldIDs.insert_or_assign(std::string(method), id);
            } else if (!id.empty()) {
                const std::string_view body = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
                writeAll(STDOUT_FILENO, replaced(unescaped(body), "@@", id));
            }
        } else if (verb == "release") {
            const auto gap = rest.find(' ');
            const auto held = heldIDs.find(rest.substr(0, gap));
            const std::string_view body = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
            writeAll(STDOUT_FILENO,
                     replaced(unescaped(body), "@@", held == heldIDs.end() ? std::string() : held->second));
        } else if (verb == "request") {
            const auto gap = rest.find(' ');
            const std::string id(rest.substr(0, gap));
            const std::string_view tail = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
            const auto second = tail.find(' ');
            const std::string method(tail.substr(0, second));
            const std::string params(second == std::string_view::npos ? "{}" : tail.substr(second + 1));
            writeAll(STDOUT_FILENO, "{\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":" + params + "}\n");
            bool answered = false;
            while (!answered && readLine(lastLine)) {
                answered = rawMember(lastLine, "id") == id && stringMember(lastLine, "method").empty();
                note((answered ? "reply " : "input ") + escaped(lastLine));
            }
            if (!answered) note("input-end");
        } else if (verb == "close-input") {
            ::close(STDIN_FILENO);
        } else if (verb == "sleep") {
            sleepMilliseconds(std::strtol(std::string(rest).c_str(), nullptr, 10));
        } else if (verb == "wait-file") {
            const std::string path(rest);
            while (::access(path.c_str(), F_OK) != 0) sleepMilliseconds(10);
        } else if (verb == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (verb == "hold-output") {
            const long ms = std::strtol(std::string(rest).c_str(), nullptr, 10);
            const pid_t child = ::fork();
            if (child == 0) {
                sleepMilliseconds(ms);
                ::_exit(0);
            }
        } else if (verb == "exit") {
            if (record != nullptr) std::fclose(record);
            return static_cast<int>(std::strtol(std::string(rest).c_str(), nullptr, 10));
        } else {
            std::fprintf(stderr, "scripted-chat-agent: unknown step %s\n", text.c_str());
            return 64;
        }
    }
    if (record != nullptr) std::fclose(record);
    return 0;
}
