// fake-agent: stands in for a coding agent's terminal program in tests. It draws
// that agent's idle, busy and blocked screens as their screen reading expects
// them, and records what it receives.
//
//   fake-agent --style claude|codex|gemini|opencode|cursor|grok [options]
//
//   --record FILE         append to FILE, one line each and written at once: "arg <n> <text>"
//                         for every argument, "env <KEY=value>" for every environment entry,
//                         then "read <bytes>" for every chunk read from the terminal and
//                         "submit <text>" for every prompt submitted. Bytes outside printable
//                         ASCII, and the backslash, are written as \xHH.
//   --paste on|off        switch bracketed paste on at start (default on)
//   --alternate on|off    draw on the alternate screen (default on for opencode, off otherwise)
//   --placeholder on|off  show the dim placeholder in an empty composer (default on; grok never
//                         shows one)
//   --title TEXT          the window title to set (default: the agent's own); "" sets none
//   --busy-ms N           how long a submitted prompt shows the busy screen (default 300)
//   --while-busy ignore|queue  what a carriage return does while busy: nothing (default), or
//                         take the composer's prompt as the next one, echoed and cleared as a
//                         submitted prompt is, the busy screen going on
//   --input-delay-ms N    wait N ms before reading input that has arrived, as a slow
//                         program does (default 0)
//   --paste-enter-gap-ms N  a carriage return read within N ms of a bracketed paste's end
//                         starts a new composer line instead of submitting, as Gemini CLI
//                         does (default 0)
//   --blocked TEXT        start on a question showing TEXT; Enter answers it
//   --echo-break TEXT     the echo of a submitted prompt starts a new line before each TEXT, as
//                         an interface that wraps long prompts at words does
//   --response TEXT       the line a finished prompt leaves above the composer (default
//                         "● Done.", Codex "• Done.")
//   --replay FILE         write FILE (a recording of the real agent's output) instead of any
//                         screen of its own, then only record what it reads until the terminal
//                         closes
//
// Keys: text and bracketed pastes go into the composer (a line feed starts a new
// composer line), Backspace deletes, Ctrl-C and Ctrl-U clear the composer, a carriage
// return submits, Ctrl-D on an empty composer exits. Input that arrives while busy
// goes into the composer; a carriage return then is ignored unless --while-busy queue.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kDim = "\x1b[2m";
const char* const kGrey = "\x1b[90m";
const char* const kBold = "\x1b[1m";
const char* const kPlain = "\x1b[0m";

enum class Style { claude, codex, gemini, opencode, cursor, grok };

struct Options {
    Style style = Style::claude;
    std::string recordPath;
    bool paste = true;
    std::optional<bool> alternate;
    bool placeholder = true;
    std::optional<std::string> title;
    int busyMilliseconds = 300;
    bool queuesWhileBusy = false;
    int inputDelayMilliseconds = 0;
    int pasteEnterGapMilliseconds = 0;
    std::optional<std::string> blocked;
    std::optional<std::string> response;
    std::optional<std::string> echoBreak;
    std::optional<std::string> replay;
};

volatile sig_atomic_t g_resized = 0;
int g_record = -1;
termios g_savedTermios;
bool g_rawMode = false;

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "fake-agent: %s\n", message);
    std::exit(2);
}

std::optional<Style> parseStyle(std::string_view name) {
    if (name == "claude") return Style::claude;
    if (name == "codex") return Style::codex;
    if (name == "gemini") return Style::gemini;
    if (name == "opencode") return Style::opencode;
    if (name == "cursor") return Style::cursor;
    if (name == "grok") return Style::grok;
    return std::nullopt;
}

bool parseSwitch(std::string_view value) {
    if (value == "on") return true;
    if (value == "off") return false;
    usage("a switch takes on or off");
}

Options parseOptions(int argc, char** argv) {
    Options options;
    bool haveStyle = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) usage("every option takes a value");
        const char* value = argv[++i];
        if (name == "--style") {
            const std::optional<Style> style = parseStyle(value);
            if (!style) usage("unknown style");
            options.style = *style;
            haveStyle = true;
        } else if (name == "--record") {
            options.recordPath = value;
        } else if (name == "--paste") {
            options.paste = parseSwitch(value);
        } else if (name == "--alternate") {
            options.alternate = parseSwitch(value);
        } else if (name == "--placeholder") {
            options.placeholder = parseSwitch(value);
        } else if (name == "--title") {
            options.title = value;
        } else if (name == "--busy-ms") {
            char* end = nullptr;
            const long milliseconds = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || milliseconds < 0 || milliseconds > 600'000) usage("bad --busy-ms");
            options.busyMilliseconds = int(milliseconds);
        } else if (name == "--input-delay-ms") {
            char* end = nullptr;
            const long milliseconds = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || milliseconds < 0 || milliseconds > 60'000)
                usage("bad --input-delay-ms");
            options.inputDelayMilliseconds = int(milliseconds);
        } else if (name == "--paste-enter-gap-ms") {
            char* end = nullptr;
            const long milliseconds = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || milliseconds < 0 || milliseconds > 60'000)
                usage("bad --paste-enter-gap-ms");
            options.pasteEnterGapMilliseconds = int(milliseconds);
        } else if (name == "--blocked") {
            options.blocked = value;
        } else if (name == "--response") {
            options.response = value;
        } else if (name == "--replay") {
            options.replay = value;
        } else if (name == "--while-busy") {
            const std::string_view mode = value;
            if (mode != "ignore" && mode != "queue") usage("--while-busy takes ignore or queue");
            options.queuesWhileBusy = mode == "queue";
        } else if (name == "--echo-break") {
            if (*value == '\0') usage("--echo-break takes a text");
            options.echoBreak = value;
        } else {
            usage("unknown option");
        }
    }
    if (!haveStyle) usage("--style is required");
    return options;
}

// --- Output -------------------------------------------------------------------

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        bytes.remove_prefix(std::size_t(written));
    }
}

std::string escaped(std::string_view bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text.push_back(char(byte));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return text;
}

void record(std::string_view kind, std::string_view bytes) {
    if (g_record < 0) return;
    std::string line(kind);
    line += ' ';
    line += escaped(bytes);
    line += '\n';
    writeAll(g_record, line);
}

// Columns a string takes: one per code point, as every glyph drawn here is narrow.
int width(std::string_view text) {
    int count = 0;
    bool inEscape = false;
    for (const unsigned char byte : text) {
        if (inEscape) {
            if (byte >= 0x40 && byte <= 0x7E && byte != '[') inEscape = false;
            continue;
        }
        if (byte == 0x1B) {
            inEscape = true;
            continue;
        }
        if ((byte & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string repeated(std::string_view glyph, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += glyph;
    return text;
}

// --- The agent ------------------------------------------------------------------

struct Screen {
    std::vector<std::string> lines;
    int cursorRow = 0;
    int cursorColumn = 0;
};

class FakeAgent {
public:
    explicit FakeAgent(const Options& options) : m_options(options), m_blocked(options.blocked) {}

    bool alternate() const { return m_options.alternate.value_or(m_options.style == Style::opencode); }

    std::string defaultTitle() const {
        switch (m_options.style) {
        case Style::claude: return "\u2733 Claude Code";
        case Style::codex: return "codex";
        case Style::gemini: return "Gemini CLI";
        case Style::opencode: return "opencode";
        case Style::cursor: return "Cursor Agent";
        case Style::grok: return "Grok Build 0.1.38";
        }
        return {};
    }

    void start() {
        std::string setup;
        if (alternate()) setup += "\x1b[?1049h";
        if (m_options.paste) setup += "\x1b[?2004h";
        const std::string title = m_options.title.value_or(defaultTitle());
        if (!title.empty()) setup += "\x1b]0;" + title + "\x07";
        writeAll(STDOUT_FILENO, setup);
        draw();
    }

    void finish() {
        std::string teardown = "\x1b[0m";
        if (m_options.paste) teardown += "\x1b[?2004l";
        if (alternate()) teardown += "\x1b[?1049l";
        writeAll(STDOUT_FILENO, teardown);
    }

    // False once the program should end.
    bool take(std::string_view bytes) {
        for (const char byte : bytes) {
            if (!takeByte(byte)) return false;
        }
        draw();
        return true;
    }

    // Milliseconds until the busy screen ends, or -1 when not busy.
    int pollTimeout() const {
        if (!m_busyUntil) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_busyUntil - Clock::now());
        return int(std::max<long long>(0, left.count()));
    }

    void tick() {
        if (m_busyUntil && Clock::now() >= *m_busyUntil) {
            m_busyUntil.reset();
            m_transcript.push_back(responseLine());
            ++m_turns;
            draw();
        }
    }

    void draw() {
        winsize size{};
        int columns = 80;
        int rows = 24;
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
            columns = size.ws_col;
            rows = size.ws_row;
        }
        const Screen screen = m_blocked ? blockedScreen(columns) : agentScreen(columns, rows);
        std::string out = "\x1b[0m\x1b[H\x1b[2J";
        const int shown = std::min<int>(int(screen.lines.size()), rows);
        for (int i = 0; i < shown; ++i) {
            if (i > 0) out += "\r\n";
            out += screen.lines[std::size_t(i)];
            out += kPlain;
        }
        out += "\x1b[" + std::to_string(std::min(screen.cursorRow, rows - 1) + 1) + ";" +
               std::to_string(std::min(screen.cursorColumn, columns - 1) + 1) + "H";
        writeAll(STDOUT_FILENO, out);
    }

private:
    enum class Input { text, escape, csi, ss3, paste, pasteEscape, pasteCsi };

    // The program cannot tell a Return typed right after a paste from one the paste carried.
    bool returnEndsPaste() const {
        if (!m_pasteEndedAt || m_options.pasteEnterGapMilliseconds == 0) return false;
        return Clock::now() - *m_pasteEndedAt < std::chrono::milliseconds(m_options.pasteEnterGapMilliseconds);
    }

    bool takeByte(char byte) {
        const unsigned char value = static_cast<unsigned char>(byte);
        switch (m_input) {
        case Input::escape:
            m_sequence.clear();
            m_input = value == '[' ? Input::csi : value == 'O' ? Input::ss3 : Input::text;
            return true;
        case Input::ss3: m_input = Input::text; return true;
        case Input::csi:
            if (value >= 0x40 && value <= 0x7E) {
                m_input = (value == '~' && m_sequence == "200") ? Input::paste : Input::text;
            } else {
                m_sequence.push_back(byte);
            }
            return true;
        case Input::paste:
            if (value == 0x1B)
                m_input = Input::pasteEscape;
            else
                m_composer.push_back(value == '\r' ? '\n' : byte);
            return true;
        case Input::pasteEscape:
            if (value == '[') {
                m_sequence.clear();
                m_input = Input::pasteCsi;
            } else {
                m_input = Input::paste;
            }
            return true;
        case Input::pasteCsi:
            if (value >= 0x40 && value <= 0x7E) {
                m_input = (value == '~' && m_sequence == "201") ? Input::text : Input::paste;
                if (m_input == Input::text) m_pasteEndedAt = Clock::now();
            } else
                m_sequence.push_back(byte);
            return true;
        case Input::text: break;
        }
        switch (value) {
        case 0x1B: m_input = Input::escape; return true;
        case '\r':
            if (returnEndsPaste()) {
                m_composer.push_back('\n');
                return true;
            }
            submit();
            return true;
        case '\n': m_composer.push_back('\n'); return true;
        case 0x7F:
        case 0x08: eraseLastCharacter(); return true;
        case 0x03:
        case 0x15: m_composer.clear(); return true;
        case 0x04: return !m_composer.empty();
        default: break;
        }
        if (value >= 0x20) m_composer.push_back(byte);
        return true;
    }

    void eraseLastCharacter() {
        while (!m_composer.empty()) {
            const unsigned char last = static_cast<unsigned char>(m_composer.back());
            m_composer.pop_back();
            if ((last & 0xC0) != 0x80) break;
        }
    }

    void submit() {
        if (m_blocked) {
            m_blocked.reset();
            m_composer.clear();
            return;
        }
        if (m_busyUntil && !m_options.queuesWhileBusy) return;
        record("submit", m_composer);
        for (const std::string& line : promptEcho(m_composer)) m_transcript.push_back(line);
        m_composer.clear();
        if (m_busyUntil) return;
        m_busyUntil = Clock::now() + std::chrono::milliseconds(m_options.busyMilliseconds);
    }

    bool busy() const { return m_busyUntil.has_value(); }

    std::vector<std::string> promptEcho(const std::string& prompt) const {
        std::string flat = prompt;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        std::vector<std::string> lines{std::string(kDim) + "> " + kPlain};
        const std::string cut = m_options.echoBreak.value_or(std::string());
        std::size_t at = 0;
        while (true) {
            const std::size_t next = cut.empty() ? std::string::npos : flat.find(cut, at + 1);
            lines.back() += flat.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (next == std::string::npos) break;
            lines.emplace_back("  ");
            at = next;
        }
        return lines;
    }

    std::string responseLine() const {
        if (m_options.response) return *m_options.response;
        return m_options.style == Style::codex ? "\u2022 Done." : "\u25CF Done.";
    }

    std::vector<std::string> composerLines() const {
        std::vector<std::string> lines;
        std::string current;
        for (const char byte : m_composer) {
            if (byte == '\n') {
                lines.push_back(current);
                current.clear();
            } else {
                current.push_back(byte);
            }
        }
        lines.push_back(current);
        return lines;
    }

    std::string placeholderText() const {
        switch (m_options.style) {
        case Style::claude: return "Try \"refactor the parser\"";
        case Style::codex: return "Ask Codex to do anything";
        case Style::gemini: return "Type your message or @path/to/file";
        case Style::opencode: return "Ask anything... \"Fix a TODO in the codebase\"";
        case Style::cursor: return m_turns > 0 ? "Add a follow-up" : "Plan, search, build anything";
        case Style::grok: return {};
        }
        return {};
    }

    // The composer's rows: `glyph` before the first, text not dim, or the dim (Gemini:
    // grey) placeholder when empty. The cursor goes after the text.
    void appendComposer(Screen& screen, const std::string& lead, const std::string& glyph,
                        const std::string& continuation, int boxWidth, const std::string& frame,
                        const std::string& trailer = {}) const {
        const std::vector<std::string> lines = composerLines();
        const bool empty = m_composer.empty();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string row = lead + (i == 0 ? glyph : continuation);
            const int textColumn = width(row);
            std::string content;
            if (empty && m_options.placeholder && !placeholderText().empty()) {
                const char* shade = m_options.style == Style::gemini ? kGrey : kDim;
                content = std::string(shade) + placeholderText() + kPlain;
            } else {
                content = lines[i];
            }
            row += content;
            if (!trailer.empty()) row += "  " + trailer;
            if (!frame.empty()) {
                row += std::string(std::size_t(std::max(0, boxWidth - 1 - width(row))), ' ');
                row += frame;
            }
            if (i + 1 == lines.size()) {
                screen.cursorRow = int(screen.lines.size());
                screen.cursorColumn = textColumn + (empty ? 0 : width(lines[i]));
            }
            screen.lines.push_back(row);
        }
    }

    void appendTranscript(Screen& screen, int room) const {
        const int count = std::max(0, std::min<int>(int(m_transcript.size()), room));
        for (std::size_t i = m_transcript.size() - std::size_t(count); i < m_transcript.size(); ++i)
            screen.lines.push_back(m_transcript[i]);
    }

    Screen agentScreen(int columns, int rows) const {
        Screen header = headerScreen(columns);
        Screen bottom;
        bottomScreen(bottom, columns);
        Screen screen;
        screen.lines = header.lines;
        const int room = rows - 1 - int(header.lines.size()) - int(bottom.lines.size());
        appendTranscript(screen, room);
        const int offset = int(screen.lines.size());
        screen.lines.insert(screen.lines.end(), bottom.lines.begin(), bottom.lines.end());
        screen.cursorRow = bottom.cursorRow + offset;
        screen.cursorColumn = bottom.cursorColumn;
        return screen;
    }

    Screen headerScreen(int columns) const {
        Screen screen;
        const int box = std::min(columns, 60);
        switch (m_options.style) {
        case Style::claude:
            screen.lines = {std::string(" \u273B Welcome to ") + kBold + "Claude Code" + kPlain + "!",
                            std::string(kDim) + "   /help for help, /status for your current setup", ""};
            break;
        case Style::codex:
            screen.lines = {"\u256D" + repeated("\u2500", box - 2) + "\u256E",
                            boxed(std::string(kBold) + ">_ OpenAI Codex" + kPlain + " (v0.42.0)", box),
                            boxed("model:     gpt-5-codex high", box),
                            boxed("directory: ~/project", box),
                            "\u2570" + repeated("\u2500", box - 2) + "\u256F",
                            ""};
            break;
        case Style::gemini:
            screen.lines = {"Tips for getting started:", "1. Ask questions, edit files, or run commands.",
                            "2. Be specific for the best results.", "3. /help for more information.", ""};
            break;
        case Style::opencode: screen.lines = {"  opencode", std::string(kDim) + "  v0.14.1", ""}; break;
        case Style::cursor:
            screen.lines = {"  Cursor Agent v2025.09.04-fc40cd1", std::string(kDim) + "  ~/project \u00B7 main", ""};
            break;
        case Style::grok:
            screen.lines = {std::string(kBold) + "  Grok Build" + kPlain, "  grok 0.1.38 (a1b2c3d)", ""};
            break;
        }
        return screen;
    }

    static std::string boxed(const std::string& text, int box) {
        std::string row = "\u2502 " + text;
        row += std::string(std::size_t(std::max(0, box - 1 - width(row))), ' ');
        return row + "\u2502";
    }

    // The composer and what stands around it, busy line included.
    void bottomScreen(Screen& screen, int columns) const {
        Screen& s = screen;
        const int box = std::min(columns, 60);
        const std::string rule = repeated("\u2500", std::min(columns, 60));
        switch (m_options.style) {
        case Style::claude:
            if (busy()) s.lines.push_back("\u273B Percolating\u2026 (esc to interrupt)");
            s.lines.push_back(std::string(kDim) + rule);
            appendComposer(s, "", "\u276F ", "  ", 0, "");
            s.lines.push_back(std::string(kDim) + rule);
            s.lines.push_back(std::string(kDim) + "  ? for shortcuts");
            break;
        case Style::codex:
            if (busy()) s.lines.push_back("\u2022 Working (0s \u2022 esc to interrupt)");
            appendComposer(s, "", "\u203A ", "  ", 0, "");
            s.lines.push_back("");
            s.lines.push_back(std::string(kDim) + "  gpt-5-codex high \u00B7 ~/project \u00B7 100% context left");
            break;
        case Style::gemini:
            if (busy()) s.lines.push_back("\u280B Thinking about the request (esc to cancel, 1s)");
            s.lines.push_back("\u256D" + repeated("\u2500", box - 2) + "\u256E");
            appendComposer(s, "\u2502 ", "> ", "  ", box, "\u2502");
            s.lines.push_back("\u2570" + repeated("\u2500", box - 2) + "\u256F");
            s.lines.push_back("~/project        no sandbox        gemini-2.5-pro (100% context left)");
            break;
        case Style::opencode:
            appendComposer(s, "", "\u2503 ", "\u2503 ", 0, "");
            s.lines.push_back("\u2503");
            s.lines.push_back("\u2503 Build \u00B7 claude-sonnet-4 " + std::string(kDim) + "Anthropic");
            s.lines.push_back(busy() ? std::string("  \u2B1D\u2B1D\u25A0\u25A0  esc to interrupt")
                                     : std::string(kDim) + "  tab switch agent   ctrl+p commands");
            break;
        case Style::cursor:
            s.lines.push_back(" \u250C" + repeated("\u2500", box - 3) + "\u2510");
            appendComposer(s, " \u2502 ", "\u2192 ", "  ", box, "\u2502", busy() ? "ctrl+c to stop" : "");
            s.lines.push_back(" \u2514" + repeated("\u2500", box - 3) + "\u2518");
            s.lines.push_back("   Claude 4 Sonnet \u00B7 2%");
            s.lines.push_back(std::string(kDim) + "   / commands \u00B7 @ files \u00B7 ! shell");
            break;
        case Style::grok:
            if (busy()) s.lines.push_back("\u280B Thinking\u2026");
            s.lines.push_back(std::string(kDim) + rule);
            appendComposer(s, "", "\u276F ", "  ", 0, "");
            s.lines.push_back(std::string(kDim) + rule);
            s.lines.push_back(std::string(kDim) + "  grok-code-fast-1 \u00B7 ask");
            break;
        }
    }

    Screen blockedScreen(int columns) const {
        Screen screen = headerScreen(columns);
        screen.lines.push_back(" " + *m_blocked);
        screen.lines.push_back("");
        screen.lines.push_back(" \u276F 1. Yes, proceed");
        screen.lines.push_back("   2. No, exit");
        screen.lines.push_back("");
        screen.lines.push_back(std::string(kDim) + " Enter to confirm \u00B7 Esc to exit");
        screen.cursorRow = int(screen.lines.size()) - 4;
        screen.cursorColumn = 1;
        return screen;
    }

    const Options& m_options;
    std::optional<std::string> m_blocked;
    std::string m_composer;
    std::vector<std::string> m_transcript;
    std::optional<Clock::time_point> m_busyUntil;
    std::optional<Clock::time_point> m_pasteEndedAt;
    int m_turns = 0;
    Input m_input = Input::text;
    std::string m_sequence;
};

void onResize(int) { g_resized = 1; }

void restoreTerminal() {
    if (g_rawMode) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_savedTermios);
}

void enterRawMode() {
    if (::tcgetattr(STDIN_FILENO, &g_savedTermios) != 0) return;
    termios raw = g_savedTermios;
    ::cfmakeraw(&raw);
    // Keys typed before the agent took the terminal over stay for it to read, as they do
    // for the agents it stands for.
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) g_rawMode = true;
}

}  // namespace

// Writes the recording, then records what arrives until the terminal closes.
int replay(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) usage("cannot open the replayed file");
    char buffer[4096];
    for (ssize_t count; (count = ::read(file, buffer, sizeof buffer)) > 0;)
        writeAll(STDOUT_FILENO, std::string_view(buffer, std::size_t(count)));
    ::close(file);
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) return 0;
        record("read", std::string_view(buffer, std::size_t(count)));
    }
}

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (!options.recordPath.empty()) {
        g_record = ::open(options.recordPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (g_record < 0) usage("cannot open the record file");
    }
    for (int i = 1; i < argc; ++i) record("arg " + std::to_string(i), argv[i]);
    for (char** entry = environ; *entry; ++entry) record("env", *entry);

    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);  // no SA_RESTART: poll wakes to redraw

    enterRawMode();
    if (options.replay) return replay(*options.replay);
    FakeAgent agent(options);
    agent.start();

    char buffer[4096];
    bool running = true;
    while (running) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, agent.pollTimeout());
        if (ready < 0 && errno != EINTR) break;
        if (g_resized) {
            g_resized = 0;
            agent.draw();
        }
        agent.tick();
        if (ready <= 0) continue;
        if (options.inputDelayMilliseconds > 0) {
            const int delay = options.inputDelayMilliseconds;
            const timespec pause{delay / 1000, (delay % 1000) * 1'000'000L};
            ::nanosleep(&pause, nullptr);
        }
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;
        const std::string_view bytes(buffer, std::size_t(count));
        record("read", bytes);
        running = agent.take(bytes);
    }
    agent.finish();
    restoreTerminal();
    return 0;
}
