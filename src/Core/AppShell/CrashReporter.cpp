#include "Core/AppShell/CrashReporter.h"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "Foundation/Files/LocalDataProtection.h"

namespace qm::CrashReporter {
namespace {

struct FatalSignal {
    int number;
    const char* name;
    const char* reason;
};

constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGABRT, "SIGABRT", "Aborted"},
}};

// Everything the handlers need is prepared by install(): a signal handler may
// not allocate, so the paths wait here as plain bytes.
char gLogPath[PATH_MAX];
char gStagingPath[PATH_MAX];
// The first handler to run writes the log; any other (a second thread, or the
// abort that ends the terminate handler) leaves it alone.
std::atomic_flag gHandling = ATOMIC_FLAG_INIT;
// A log holds a reason and kMaxStackLines symbols; anything far larger was not written by us.
constexpr qint64 kMaxLogBytes = qint64(1) << 20;

QString folderPath(const QString& supportDirectory, const char* name) {
    return QDir(supportDirectory).absoluteFilePath(QString::fromLatin1(name));
}

bool copyPath(char (&target)[PATH_MAX], const QByteArray& path) {
    if (path.size() >= PATH_MAX) {
        target[0] = '\0';
        return false;
    }
    std::memcpy(target, path.constData(), size_t(path.size()));
    target[path.size()] = '\0';
    return true;
}

// --- Fatal signals: async-signal-safe calls only from here to onFatalSignal.

bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

bool writeText(int fd, const char* text) { return writeAll(fd, text, std::strlen(text)); }

// Writes beside the log and renames it into place, so a reader never sees half
// a log. backtrace() was loaded by install(): its first call may allocate.
[[gnu::noinline]] void writeSignalLog(const FatalSignal& signal) {
    if (gLogPath[0] == '\0') return;
    const int fd = ::open(gStagingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    constexpr int ownFrames = 2;  // this function and the handler
    void* frames[kMaxStackLines + ownFrames];
    const int count = ::backtrace(frames, kMaxStackLines + ownFrames);
    bool written = ::fchmod(fd, 0600) == 0 && writeText(fd, signal.name) && writeText(fd, ": ") &&
                   writeText(fd, signal.reason) && writeText(fd, "\n\n");
    if (written && count > ownFrames) {
        ::backtrace_symbols_fd(frames + ownFrames, count - ownFrames, fd);
        // Every entry ends in a line break; the log has none after the last.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        written = end > 0 && ::ftruncate(fd, end - 1) == 0;
    }
    written = written && ::fsync(fd) == 0;
    ::close(fd);
    if (written)
        ::rename(gStagingPath, gLogPath);
    else
        ::unlink(gStagingPath);
}

[[gnu::noinline]] void onFatalSignal(int number) {
    if (!gHandling.test_and_set()) {
        for (const FatalSignal& signal : kFatalSignals) {
            if (signal.number == number) writeSignalLog(signal);
        }
    }
    // SA_RESETHAND restored the default action; the signal is blocked until this
    // handler returns, and then ends the process as it would have without us.
    ::raise(number);
}

// --- Uncaught exceptions: std::terminate runs on the throwing thread before
// any unwinding, so the stack still shows where the exception came from.

QString demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

[[gnu::noinline]] QStringList stackSymbols(int ownFrames) {
    std::array<void*, kMaxStackLines + 8> frames{};
    const int count = ::backtrace(frames.data(), kMaxStackLines + ownFrames);
    QStringList symbols;
    if (count <= ownFrames) return symbols;
    std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames.data(), count), &std::free);
    if (!names) return symbols;
    for (int i = ownFrames; i < count; ++i) symbols.append(QString::fromLocal8Bit(names.get()[i]));
    return symbols;
}

[[gnu::noinline]] void writeExceptionLog() {
    if (gLogPath[0] == '\0') return;
    QString name = QStringLiteral("std::terminate");
    QString reason;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        name = demangled(type->name());
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& exception) {
                reason = QString::fromUtf8(exception.what());
            } catch (...) {}
        }
    }
    // Frames of this reporter: stackSymbols, this function and the handler.
    const QString text = exceptionLog(name, reason, stackSymbols(3));
    const QString log = QFile::decodeName(gLogPath);
    // Best effort: the process is going down and has nobody left to tell.
    (void)LocalDataProtection::write(text.toUtf8(), log, LocalDataProtection::trustedRootFor(log));
}

[[noreturn, gnu::noinline]] void onTerminate() {
    if (!gHandling.test_and_set()) writeExceptionLog();
    // The abort below must end the process without a second log replacing this one.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGABRT, &fallback, nullptr);
    std::abort();
}

std::optional<QString> readUtf8(const QString& path) {
    // Read as a store reads its file: a link, a FIFO or a huge file in the log's place
    // must not stall or exhaust the start that reads it.
    const auto read = LocalDataProtection::read(path, kMaxLogBytes, LocalDataProtection::trustedRootFor(path));
    if (!read) return std::nullopt;
    const QByteArray& bytes = *read;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

QString exceptionLog(const QString& name, const QString& reason, const QStringList& stackSymbols) {
    return name + QStringLiteral(": ") + (reason.isEmpty() ? QStringLiteral("(no reason)") : reason) +
           QStringLiteral("\n\n") + stackSymbols.mid(0, kMaxStackLines).join(QLatin1Char('\n'));
}

std::optional<QString> consumePreviousCrash(const QString& supportDirectory) {
    if (supportDirectory.isEmpty()) return std::nullopt;
    const QString marker = folderPath(supportDirectory, kMarkerFileName);
    const QString log = folderPath(supportDirectory, kLogFileName);

    const bool ranBefore = QFileInfo::exists(marker);
    const std::optional<QString> details = readUtf8(log);
    QFile::remove(log);
    QFile::remove(marker);

    // A log without a marker was not left by a run that crashed: drop it.
    if (!ranBefore) return std::nullopt;
    if (details && !details->isEmpty()) return details;
    return QString::fromLatin1(kNoDetailText);
}

void install(const QString& supportDirectory) {
    if (supportDirectory.isEmpty()) return;
    const QString log = folderPath(supportDirectory, kLogFileName);
    const QString staging = folderPath(supportDirectory, ".last-exception.log.signal");
    if (!copyPath(gLogPath, QFile::encodeName(log)) || !copyPath(gStagingPath, QFile::encodeName(staging))) {
        gLogPath[0] = '\0';
    }
    // Its first call loads the unwinder, which a signal handler must not do.
    void* warmUp[1];
    (void)::backtrace(warmUp, 1);

    std::set_terminate(onTerminate);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const FatalSignal& signal : kFatalSignals) ::sigaction(signal.number, &action, nullptr);

    const QString marker = folderPath(supportDirectory, kMarkerFileName);
    // Without its marker the next start cannot tell this run ended badly; this run goes on regardless.
    (void)LocalDataProtection::write(QByteArray(), marker, LocalDataProtection::trustedRootFor(marker));
    LocalDataProtection::protectExistingFile(marker);
}

void markCleanExit(const QString& supportDirectory) {
    if (supportDirectory.isEmpty()) return;
    QFile::remove(folderPath(supportDirectory, kMarkerFileName));
}

}  // namespace qm::CrashReporter
