#include "Agents/Installers/CursorAgentArchiveReader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringDecoder>

#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/ProcessSpawn.h"

namespace qm::CursorAgentVerifiedInstaller {

namespace {

using CursorAgentArchivePolicy::ArchiveEntry;
using CursorAgentArchivePolicy::PolicyError;
using Steady = std::chrono::steady_clock;

constexpr qsizetype kBlock = 512;
constexpr std::chrono::milliseconds kPollPeriod{50};
constexpr std::chrono::milliseconds kTerminateGrace{500};
const QByteArray kGzip = QByteArrayLiteral("/usr/bin/gzip");
const QString kBsdtar = QStringLiteral("/usr/bin/bsdtar");

std::unexpected<Error> refuse(PolicyError error) { return std::unexpected<Error>(error); }

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ProcessSpawn::closeDescriptor(m_fd); }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The running tool, reaped by its pid only and signalled through its process
// descriptor, so no signal can reach a recycled pid. Whatever way the caller leaves,
// the tool is stopped and collected.
class ToolChild {
public:
    ToolChild(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    ToolChild(const ToolChild&) = delete;
    ToolChild& operator=(const ToolChild&) = delete;
    ~ToolChild() {
        if (!m_reaped) {
            signal(SIGTERM);
            if (!waitForExit(kTerminateGrace)) signal(SIGKILL);
            reap();
        }
        ProcessSpawn::closeDescriptor(m_pidfd);
    }

    // True once the tool has ended; waits at most `span`.
    bool waitForExit(std::chrono::milliseconds span) const {
        pollfd watched{m_pidfd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&watched, 1, static_cast<int>(span.count()));
        } while (ready < 0 && errno == EINTR);
        return ready > 0;
    }

    // The exit status, or none when the tool was ended by a signal.
    std::optional<int> reap() {
        int status = 0;
        pid_t collected;
        do {
            collected = ::waitpid(m_pid, &status, 0);
        } while (collected < 0 && errno == EINTR);
        m_reaped = true;
        if (collected != m_pid || !WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }

private:
    void signal(int number) const { ::syscall(SYS_pidfd_send_signal, m_pidfd, number, nullptr, 0); }

    pid_t m_pid;
    int m_pidfd;
    bool m_reaped = false;
};

bool readingCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

}  // namespace

Expected<void> boundedGunzip(const QString& archive, const QString& output,
                             const EffectCancellationTokenPtr& cancellationToken, const GunzipLimits& limits) {
    if (readingCancelled(cancellationToken)) return std::unexpected<Error>(Cancelled{});
    // An argument that began with "-" would be read as an option.
    if (!archive.startsWith(u'/')) return fail(InstallError::Case::decompression);
    const Descriptor out(
        ::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return fail(InstallError::Case::decompression);
    const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Descriptor discard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (input.get() < 0 || discard.get() < 0)
        return std::unexpected<Error>(systemError(QStringLiteral("Could not open /dev/null"), errno));

    ProcessSpawn::Request request;
    request.path = kGzip;
    request.arguments = {QStringLiteral("-dc"), archive};
    request.environment =
        ProcessSpawn::renderEnvironment(QMap<QString, QString>{{QStringLiteral("PATH"), toolPath}}, {});
    request.input = input.get();
    request.output = out.get();
    request.error = discard.get();
    pid_t pid = -1;
    const int spawned = ProcessSpawn::spawn(request, pid);
    if (spawned != 0) {
        return std::unexpected<Error>(
            SystemError{spawned == ProcessSpawn::isolationFailed
                            ? QStringLiteral("Could not isolate /usr/bin/gzip.")
                            : systemError(QStringLiteral("Could not start /usr/bin/gzip"), spawned).description});
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        const int error = errno;
        // Not yet collected, so the pid is still this child's.
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected<Error>(systemError(QStringLiteral("Could not watch /usr/bin/gzip"), error));
    }
    ToolChild child(pid, pidfd);

    const Steady::time_point started = Steady::now();
    for (;;) {
        if (readingCancelled(cancellationToken)) return std::unexpected<Error>(Cancelled{});
        const bool exited = child.waitForExit(kPollPeriod);
        if (readingCancelled(cancellationToken)) return std::unexpected<Error>(Cancelled{});
        // Also after the exit: a stream that ended within one period is judged too.
        struct stat status;
        const bool tooLarge = ::fstat(out.get(), &status) == 0 && status.st_size > limits.maximumBytes;
        if (Steady::now() - started > limits.timeLimit) return fail(InstallError::Case::timedOut);
        if (tooLarge) return fail(PolicyError::archiveTooLarge);
        if (exited) break;
    }
    const std::optional<int> exitStatus = child.reap();
    if (::fsync(out.get()) != 0)
        return std::unexpected<Error>(systemError(QStringLiteral("Could not flush ") + output, errno));
    if (exitStatus != 0) return fail(InstallError::Case::decompression);
    return {};
}

std::expected<std::int64_t, PolicyError> tarOctal(const QByteArray& header, qsizetype offset, qsizetype length) {
    const QByteArray field = header.mid(offset, length);
    if (field.isEmpty() || (static_cast<unsigned char>(field[0]) & 0x80) != 0)
        return std::unexpected(PolicyError::unsafeArchiveEntry);
    qsizetype start = 0;
    qsizetype end = field.size();
    const auto isPadding = [](char c) { return c == ' ' || c == '\0'; };
    while (start < end && isPadding(field[start])) ++start;
    while (end > start && isPadding(field[end - 1])) --end;
    if (start == end) return std::unexpected(PolicyError::unsafeArchiveEntry);
    std::int64_t value = 0;
    for (qsizetype at = start; at < end; ++at) {
        const char digit = field[at];
        if (digit < '0' || digit > '7') return std::unexpected(PolicyError::unsafeArchiveEntry);
        if (__builtin_mul_overflow(value, 8, &value) || __builtin_add_overflow(value, digit - '0', &value))
            return std::unexpected(PolicyError::unsafeArchiveEntry);
    }
    return value;
}

bool tarChecksumIsValid(const QByteArray& header) {
    if (header.size() != kBlock) return false;
    const auto stored = tarOctal(header, 148, 8);
    if (!stored) return false;
    std::int64_t sum = 0;
    for (qsizetype at = 0; at < kBlock; ++at)
        sum += (at >= 148 && at < 156) ? ' ' : static_cast<unsigned char>(header[at]);
    return *stored == sum;
}

std::expected<QString, PolicyError> tarString(const QByteArray& header, qsizetype offset, qsizetype length) {
    QByteArray field = header.mid(offset, length);
    if (const qsizetype nul = field.indexOf('\0'); nul >= 0) field.truncate(nul);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(field);
    if (decoder.hasError()) return std::unexpected(PolicyError::unsafeArchiveEntry);
    return text;
}

Expected<QList<ArchiveEntry>> parseTar(const QString& path) {
    using Type = ArchiveEntry::EntryType;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected<Error>(
            SystemError{QStringLiteral("Could not open ") + path + QStringLiteral(": ") + file.errorString()});
    const qint64 fileSize = file.size();
    if (fileSize < tarMinimumBytes) return refuse(PolicyError::unsafeArchiveEntry);
    const auto readBlock = [&](qint64 at) -> Expected<QByteArray> {
        if (!file.seek(at))
            return std::unexpected<Error>(
                SystemError{QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.errorString()});
        QByteArray block = file.read(kBlock);
        if (file.error() != QFileDevice::NoError)
            return std::unexpected<Error>(
                SystemError{QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.errorString()});
        if (block.size() < kBlock) return refuse(PolicyError::unsafeArchiveEntry);
        return block;
    };
    const auto isZero = [](const QByteArray& block) { return block.count('\0') == block.size(); };

    QList<ArchiveEntry> entries;
    qint64 offset = 0;
    for (;;) {
        if (offset > fileSize - kBlock) return refuse(PolicyError::unsafeArchiveEntry);
        const auto header = readBlock(offset);
        if (!header) return std::unexpected(header.error());
        if (isZero(*header)) {
            const auto second = readBlock(offset + kBlock);
            if (!second) return std::unexpected(second.error());
            if (!isZero(*second)) return refuse(PolicyError::unsafeArchiveEntry);
            return entries;
        }
        if (!tarChecksumIsValid(*header)) return refuse(PolicyError::unsafeArchiveEntry);
        const auto magic = tarString(*header, 257, 6);
        if (!magic || *magic != QLatin1String("ustar") || header->mid(263, 2) != "00")
            return refuse(PolicyError::unsafeArchiveEntry);
        const auto name = tarString(*header, 0, 100);
        if (!name) return refuse(name.error());
        const auto prefix = tarString(*header, 345, 155);
        if (!prefix) return refuse(prefix.error());
        const auto size = tarOctal(*header, 124, 12);
        if (!size) return refuse(size.error());

        Type type = Type::other;
        switch (header->at(156)) {
        case '\0':
        case '0': type = Type::regular; break;
        case '1': type = Type::hardLink; break;
        case '2': type = Type::symbolicLink; break;
        case '5': type = Type::directory; break;
        default: break;
        }
        if (entries.size() >= CursorAgentArchivePolicy::maximumEntries) return refuse(PolicyError::archiveTooLarge);
        entries.append({prefix->isEmpty() ? *name : *prefix + u'/' + *name, type, *size});

        std::int64_t padded = 0;
        std::int64_t next = 0;
        if (__builtin_add_overflow(*size, kBlock - 1, &padded) ||
            __builtin_add_overflow(offset + kBlock, padded / kBlock * kBlock, &next) || next > fileSize)
            return refuse(PolicyError::unsafeArchiveEntry);
        offset = next;
    }
}

QStringList extractionArguments(const QString& tarPath, const QString& target) {
    return {QStringLiteral("--strip-components=1"),
            QStringLiteral("--no-same-owner"),
            QStringLiteral("--no-acls"),
            QStringLiteral("--no-xattrs"),
            QStringLiteral("--no-fflags"),
            QStringLiteral("-xf"),
            tarPath,
            QStringLiteral("-C"),
            target};
}

Expected<void> extractTar(const QString& tarPath, const QString& target,
                          const EffectCancellationTokenPtr& cancellationToken) {
    if (!tarPath.startsWith(u'/') || !target.startsWith(u'/')) return fail(InstallError::Case::extraction);
    const auto run = BoundedProcessRunner::runBlocking(
        kBsdtar, extractionArguments(tarPath, target), extractionTimeoutSeconds, extractionMaximumBytes, std::nullopt,
        {{QStringLiteral("PATH"), toolPath}}, std::nullopt, cancellationToken);
    if (run.cancelled) return std::unexpected<Error>(Cancelled{});
    if (!TerminalAgentInstaller::isCleanRun(run)) return fail(InstallError::Case::extraction);
    return {};
}

Expected<void> validateExtractedTree(const QString& root) {
    struct stat status;
    if (::lstat(QFile::encodeName(root).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return fail(InstallError::Case::packageLayout, root);
    const QString inside = QDir::cleanPath(root) + u'/';
    QDirIterator items(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    qsizetype seen = 0;
    std::int64_t total = 0;
    while (items.hasNext()) {
        const QString path = items.next();
        if (seen == extractedMaximumItems) return fail(InstallError::Case::packageLayout, path);
        ++seen;
        if (!QDir::cleanPath(path).startsWith(inside)) return fail(InstallError::Case::packageLayout, path);
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return std::unexpected<Error>(systemError(QStringLiteral("Could not read ") + path, errno));
        if (S_ISREG(status.st_mode)) {
            if (__builtin_add_overflow(total, static_cast<std::int64_t>(status.st_size), &total) ||
                total > CursorAgentArchivePolicy::maximumRegularFileBytes)
                return refuse(PolicyError::archiveTooLarge);
        } else if (!S_ISDIR(status.st_mode)) {
            return fail(InstallError::Case::packageLayout, path);
        }
    }
    return {};
}

}  // namespace qm::CursorAgentVerifiedInstaller
