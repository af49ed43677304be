#include "Core/Update/UpdateHelperScripts.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QFile>
#include <QProcess>
#include <QUuid>

#include "Foundation/Files/UniqueDescriptor.h"

namespace qm::UpdateHelperScripts {

namespace {

// The new build starts detached from the helper, reading and writing nothing of it, so
// the helper can delete itself and end at once.
constexpr auto kHelperStartsApplication = "\"$DEST/Contents/MacOS/Quillmere\" </dev/null >/dev/null 2>&1 &!";

QByteArray helperScriptLines(std::initializer_list<const char*> lines) {
    QByteArray text;
    for (const char* line : lines) {
        if (!text.isEmpty()) text += '\n';
        text += line;
    }
    return text;
}

UpdateError helperScriptWriteError(int code) {
    return UpdateError{QStringLiteral("Quillmere could not write its update helper: %1.")
                           .arg(QString::fromLocal8Bit(::strerror(code)))};
}

}  // namespace

QByteArray updateHelperText() {
    return helperScriptLines({
        "#!/bin/zsh",
        "set -u",
        "APP_PID=\"$1\"",
        "OLD_APP=\"$2\"",
        "TX_DIR=\"$3\"",
        "DEST=\"$4\"",
        "for i in {1..20}; do kill -0 \"$APP_PID\" 2>/dev/null || break; sleep 0.25; done",
        "kill -TERM \"$APP_PID\" 2>/dev/null || true",
        "for i in {1..20}; do kill -0 \"$APP_PID\" 2>/dev/null || break; sleep 0.25; done",
        "kill -KILL \"$APP_PID\" 2>/dev/null || true",
        "for i in {1..20}; do kill -0 \"$APP_PID\" 2>/dev/null || break; sleep 0.1; done",
        "rm -rf -- \"$OLD_APP\"",
        "rmdir -- \"$TX_DIR\" 2>/dev/null || true",
        kHelperStartsApplication,
        "rm -f -- \"$0\"",
    });
}

QByteArray relocationHelperText() {
    return helperScriptLines({
        "#!/bin/zsh",
        "set -u",
        "APP_PID=\"$1\"",
        "DEST=\"$2\"",
        "for i in {1..80}; do kill -0 \"$APP_PID\" 2>/dev/null || break; sleep 0.125; done",
        kHelperStartsApplication,
        "rm -f -- \"$0\"",
    });
}

std::expected<QString, UpdateError> write(const QString& directory, const QString& prefix, const QByteArray& text) {
    return writeNamed(directory,
                      prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".zsh"),
                      text);
}

std::expected<QString, UpdateError> writeNamed(const QString& directory, const QString& fileName,
                                               const QByteArray& text) {
    // Only a real folder of our own: nobody else may swap the script between its writing
    // and its start.
    UniqueDescriptor folder(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return std::unexpected(helperScriptWriteError(errno));
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return std::unexpected(helperScriptWriteError(errno));
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(helperScriptWriteError(EPERM));
    const QByteArray name = QFile::encodeName(fileName);
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return std::unexpected(helperScriptWriteError(EINVAL));
    const int file =
        ::openat(folder.get(), name.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0700);
    if (file < 0) return std::unexpected(helperScriptWriteError(errno));
    int failure = ::fchmod(file, 0700) == 0 ? 0 : errno;  // the umask may have taken bits away
    for (qsizetype written = 0; failure == 0 && written < text.size();) {
        const ssize_t put = ::write(file, text.constData() + written, size_t(text.size() - written));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0)
            failure = errno;
        else
            written += put;
    }
    if (failure == 0 && ::fsync(file) != 0) failure = errno;
    if (::close(file) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        (void)::unlinkat(folder.get(), name.constData(), 0);  // the write's failure is what is reported
        return std::unexpected(helperScriptWriteError(failure));
    }
    return directory + u'/' + fileName;
}

std::expected<void, UpdateError> startDetached(const QString& zsh, const QString& script,
                                               const QStringList& arguments) {
    QProcess process;
    process.setProgram(zsh);
    process.setArguments(QStringList{script} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The helper removes folders; it holds none of them open as its own working folder.
    process.setWorkingDirectory(QStringLiteral("/"));
    // SIGTERM stays held in the helper and, since a held signal outlives exec, in the build it
    // starts: one sent before that build has set up its handler then waits for it, instead of
    // ending it half started. The helper only waits and starts; it ends by itself. The child
    // takes the mask of the thread that starts it, which gets its own back at once.
    sigset_t term;
    sigset_t previous;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &previous);
    qint64 pid = 0;
    const bool started = process.startDetached(&pid);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) return std::unexpected(UpdateError{QStringLiteral("Quillmere could not start its update helper.")});
    return {};
}

}  // namespace qm::UpdateHelperScripts
