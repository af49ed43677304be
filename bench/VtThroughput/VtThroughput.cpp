// Bytes per second through our emulator and through libvterm (keeping no
// scrollback, and keeping it as ours does) on the same output, and through
// Alacritty's terminal model when its reference was built; the same output into a
// session's plain-text transcript beside the emulator (the transcript must cost the
// main thread less than the emulator: on text, and on text with emoji and joined
// characters that only a boundary finder can count); the time a full scrollback takes
// to reflow, and the memory one session holds with full scrollback.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vterm.h>
#include "Support/SmokeRun.h"

#include <QByteArrayView>
#include <QProcess>

#include "Terminal/Sessions/TranscriptBuffer.h"
#include "Vt/VtEmulator.h"

namespace {

constexpr int columns = 200;
constexpr int rows = 50;

// What agents and shells print: plain lines, coloured runs and a redrawn
// status area reached by cursor movement.
std::string sampleOutput() {
    std::mt19937 random(42);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* words[] = {"the",        "build",    "passed", "error:", "src/Terminal/VtScreen.cpp",
                           "warning",    "function", "return", "value",  "const",
                           "-",          "42",       "{",      "}",      "\xe2\x94\x82",
                           "caf\xc3\xa9"};
    std::string out;
    while (out.size() < 4 * 1024 * 1024) {
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const int count = pick(4, 20);
            for (int i = 0; i < count; ++i) {
                out += words[pick(0, 15)];
                out += ' ';
            }
            out += "\r\n";
            break;
        }
        case 4:
        case 5:
        case 6: {
            const int count = pick(3, 12);
            for (int i = 0; i < count; ++i) {
                out += "\x1b[" + std::to_string(pick(30, 37)) + "m" + words[pick(0, 15)] + "\x1b[0m ";
                out += "\x1b[38;5;" + std::to_string(pick(0, 255)) + "m" + words[pick(0, 15)] + " ";
                out += "\x1b[1;38;2;" + std::to_string(pick(0, 255)) + ";" + std::to_string(pick(0, 255)) + ";10m" +
                       words[pick(0, 15)] + "\x1b[22;39m ";
            }
            out += "\r\n";
            break;
        }
        default:
            out += "\x1b[s\x1b[" + std::to_string(pick(40, 50)) + ";1H\x1b[2K\x1b[2m" + words[pick(0, 15)] +
                   " in progress\x1b[22m\x1b[" + std::to_string(pick(1, 30)) + "G\x1b[K\x1b[u\x1b[1A\x1b[1B";
            break;
        }
    }
    return out;
}

const std::string& input() {
    static const std::string bytes = sampleOutput();
    return bytes;
}

// Both are fed as a terminal delivers output: in reads of at most 64 KiB
// (libvterm also fails on a single write of several megabytes).
constexpr std::size_t chunk = 64 * 1024;

template <typename Feed>
void feedInChunks(Feed&& feed) {
    const std::string& bytes = input();
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
        feed(bytes.data() + offset, std::min(chunk, bytes.size() - offset));
    }
}

struct Libvterm {
    // With `keepScrollback`, rows leaving the top are kept as ours are (the last
    // 10,000), by the least a libvterm user can do: a copy of the cells it hands over.
    explicit Libvterm(bool keepScrollback = false) : vt(vterm_new(rows, columns)) {
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        if (keepScrollback) {
            scrollback.resize(std::size_t(scrollbackRows) * columns);
            callbacks.sb_pushline = [](int width, const VTermScreenCell* cells, void* user) {
                auto* self = static_cast<Libvterm*>(user);
                std::copy_n(cells, std::min(width, columns), self->scrollback.begin() + self->nextRow * columns);
                self->nextRow = (self->nextRow + 1) % scrollbackRows;
                return 1;
            };
            vterm_screen_set_callbacks(screen, &callbacks, this);
        }
        vterm_screen_reset(screen, 1);
    }
    ~Libvterm() { vterm_free(vt); }
    Libvterm(const Libvterm&) = delete;
    Libvterm& operator=(const Libvterm&) = delete;

    void feedAll() {
        feedInChunks([&](const char* data, std::size_t size) { vterm_input_write(vt, data, size); });
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
        benchmark::DoNotOptimize(cursor.row);
    }

    static constexpr int scrollbackRows = 10'000;
    VTerm* vt;
    VTermScreenCallbacks callbacks{};
    std::vector<VTermScreenCell> scrollback;
    std::ptrdiff_t nextRow = 0;
};

void feedAll(qm::VtEmulator& emulator) {
    feedInChunks([&](const char* data, std::size_t size) { emulator.feed(QByteArrayView(data, qsizetype(size))); });
    benchmark::DoNotOptimize(emulator.screen().cursorRow());
}

#ifdef QM_ALACRITTY_HARNESS
// The stream in a file for the Alacritty reference, which times its own
// rounds in its own process.
class AlacrittyReference {
public:
    AlacrittyReference() {
        std::string name = (std::filesystem::temp_directory_path() / "vtThroughput-XXXXXX").string();
        const int descriptor = mkstemp(name.data());
        if (descriptor < 0) return;
        const std::string& bytes = input();
        const bool written = write(descriptor, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        close(descriptor);
        if (written) {
            m_path = name;
        } else {
            std::filesystem::remove(name);
        }
    }
    ~AlacrittyReference() {
        if (m_path) std::filesystem::remove(*m_path);
    }
    AlacrittyReference(const AlacrittyReference&) = delete;
    AlacrittyReference& operator=(const AlacrittyReference&) = delete;

    // The best of `rounds` in one run of the reference, or nothing if it failed.
    std::optional<double> bestSeconds(int rounds) const {
        if (!m_path) return std::nullopt;
        QProcess process;
        process.start(QStringLiteral(QM_ALACRITTY_HARNESS), {QString::fromStdString(*m_path), QString::number(rounds)});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            return std::nullopt;
        }
        bool parsed = false;
        const double seconds = process.readAllStandardOutput().trimmed().toDouble(&parsed);
        if (!parsed) return std::nullopt;
        return seconds;
    }

private:
    std::optional<std::string> m_path;
};
#endif

template <typename Feed>
double secondsFor(Feed&& feed) {
    const auto start = std::chrono::steady_clock::now();
    feed();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ours(benchmark::State& state) {
    qm::VtEmulator emulator(columns, rows);
    for (auto _ : state) feedAll(emulator);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input().size()));

    // Ours and the references in turn on the same stream, so that the ratios
    // hold whatever the machine's load: how many times each one's time ours
    // takes. The second libvterm keeps scrollback as ours does; the first, the
    // figure read so far, keeps none.
    Libvterm reference;
    Libvterm keeping(true);
    double oursBest = 1e9;
    double referenceBest = 1e9;
    double keepingBest = 1e9;
#ifdef QM_ALACRITTY_HARNESS
    const AlacrittyReference alacritty;
    std::optional<double> alacrittyBest;
#endif
    for (int round = 0; round < qm::bench::iterations(10); ++round) {
        oursBest = std::min(oursBest, secondsFor([&] { feedAll(emulator); }));
        referenceBest = std::min(referenceBest, secondsFor([&] { reference.feedAll(); }));
        keepingBest = std::min(keepingBest, secondsFor([&] { keeping.feedAll(); }));
#ifdef QM_ALACRITTY_HARNESS
        // Two rounds a run: the first also fills its history's rows for the first time.
        if (const std::optional<double> seconds = alacritty.bestSeconds(2)) {
            alacrittyBest = std::min(alacrittyBest.value_or(1e9), *seconds);
        }
#endif
    }
    state.counters["x_libvterm"] = referenceBest / oursBest;
    state.counters["x_libvterm_scrollback"] = keepingBest / oursBest;
#ifdef QM_ALACRITTY_HARNESS
    if (alacrittyBest) {
        state.counters["x_alacritty"] = *alacrittyBest / oursBest;
        state.counters["alacritty_x_libvterm"] = referenceBest / *alacrittyBest;
    } else {
        state.SetLabel("the Alacritty reference did not run");
    }
#endif
}
BENCHMARK(ours)->Unit(benchmark::kMillisecond);

void libvterm(benchmark::State& state) {
    Libvterm reference;
    for (auto _ : state) reference.feedAll();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input().size()));
}
BENCHMARK(libvterm)->Unit(benchmark::kMillisecond);

// The sample with a line of emoji, flags and accents written with combining marks after every
// eighth line: what a chat agent or a prompt theme prints.
const std::string& inputWithEmoji() {
    static const std::string bytes = [] {
        const std::string& plain = input();
        std::string out;
        int line = 0;
        for (std::size_t start = 0; start < plain.size();) {
            std::size_t end = plain.find('\n', start);
            end = end == std::string::npos ? plain.size() : end + 1;
            out.append(plain, start, end - start);
            if (++line % 8 == 0)
                out +=
                    "\xe2\x9c\x85 done \xf0\x9f\x9a\x80 shipped \xf0\x9f\x87\xab\xf0\x9f\x87\xb7 "
                    "e\xcc\x81t\xc3\xa9 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb\r\n";
            start = end;
        }
        return out;
    }();
    return bytes;
}

template <typename Feed>
void feedInChunks(const std::string& bytes, Feed&& feed) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk)
        feed(bytes.data() + offset, std::min(chunk, bytes.size() - offset));
}

// The transcript and the emulator in turn on the same chunks: how many times the
// transcript's time the emulator's takes (above 1: the transcript is the cheaper).
void transcriptOf(benchmark::State& state, const std::string& bytes) {
    qm::TranscriptBuffer transcript;
    auto feedTranscript = [&] {
        feedInChunks(bytes, [&](const char* data, std::size_t size) {
            transcript.ingest(QByteArrayView(data, qsizetype(size)));
        });
        benchmark::DoNotOptimize(transcript.text().size());
    };
    for (auto _ : state) feedTranscript();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    qm::VtEmulator emulator(columns, rows);
    auto feedEmulator = [&] {
        feedInChunks(bytes,
                     [&](const char* data, std::size_t size) { emulator.feed(QByteArrayView(data, qsizetype(size))); });
        benchmark::DoNotOptimize(emulator.screen().cursorRow());
    };
    double transcriptBest = 1e9;
    double emulatorBest = 1e9;
    for (int round = 0; round < qm::bench::iterations(10); ++round) {
        transcriptBest = std::min(transcriptBest, secondsFor(feedTranscript));
        emulatorBest = std::min(emulatorBest, secondsFor(feedEmulator));
    }
    state.counters["x_emulator"] = emulatorBest / transcriptBest;
}
void transcript(benchmark::State& state) { transcriptOf(state, input()); }
BENCHMARK(transcript)->Unit(benchmark::kMillisecond);
void transcriptWithEmoji(benchmark::State& state) { transcriptOf(state, inputWithEmoji()); }
BENCHMARK(transcriptWithEmoji)->Unit(benchmark::kMillisecond);

// A card dragged narrower: 10,000 rows of 200-column output laid out again in
// 120 columns.
void reflow(benchmark::State& state) {
    std::string line;
    for (int word = 0; line.size() < 240; ++word) {
        if (word % 5 == 0) line += "\x1b[3" + std::to_string(word % 8) + "m";
        line += "word" + std::to_string(word) + (word % 5 == 4 ? "\x1b[0m " : " ");
    }
    line += "\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto emulator = std::make_unique<qm::VtEmulator>(columns, rows, 10'000);
        for (int i = 0; i < 10'000 + rows; ++i) emulator->feed(QByteArrayView(line.data(), qsizetype(line.size())));
        state.ResumeTiming();
        emulator->resize(120, rows);
        benchmark::DoNotOptimize(emulator->screen().scrollbackLength());
        state.PauseTiming();
        emulator.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(reflow)->Iterations(qm::bench::iterations(10))->Unit(benchmark::kMillisecond);

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // large blocks are mapped apart from the heap
}

// Heap held by a 200x50 session once its 10,000 lines of scrollback are full,
// and by each row of scrollback.
void sessionMemory(benchmark::State& state, bool fullWidth) {
    std::string line;
    if (fullWidth) {
        for (int i = 0; i < columns; ++i) line += "\x1b[3" + std::to_string(i % 8) + "m" + char('a' + i % 26);
    } else {
        line = "\x1b[32m+\x1b[0m an ordinary line of output, about eighty characters long, as most are.....";
    }
    line += "\r\n";
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto emulator = std::make_unique<qm::VtEmulator>(columns, rows, 10'000);
        for (int i = 0; i < rows; ++i) emulator->feed(QByteArrayView(line.data(), qsizetype(line.size())));
        const std::size_t screenOnly = heapInUse();
        for (int i = rows; i < 10'050; ++i) emulator->feed(QByteArrayView(line.data(), qsizetype(line.size())));
        const std::size_t after = heapInUse();
        const int scrollback = emulator->screen().scrollbackLength();
        state.counters["MiB"] = double(after - before) / (1024.0 * 1024.0);
        state.counters["scrollback"] = scrollback;
        state.counters["bytes_per_row"] = double(after - screenOnly) / double(std::max(scrollback, 1));
    }
}
BENCHMARK_CAPTURE(sessionMemory, typical_80_columns, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sessionMemory, every_cell_used, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
