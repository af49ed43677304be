#include "App/Shell/DesktopLinks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/ProcessSpawn.h"
#include "Foundation/Runtime/Logging.h"

namespace qm::DesktopLinks {

namespace {

QM_LOGGING_CATEGORY(lcDesktopLinks, "desktop-links")

// Of the opener's output, what the log keeps, and what the file in memory may hold: a
// browser it starts keeps writing there for as long as it runs.
constexpr qsizetype kLoggedOutputBytes = 2000;
constexpr off_t kKeptOutputBytes = 4096;
constexpr auto kToastSeconds = std::chrono::seconds(12);

void post(const QUrl& address, ErrorCenter& errors) {
    const bool folder = address.isLocalFile();
    const QString where = folder ? address.toLocalFile() : address.toString();
    Toast toast =
        Toast::make(ToastStyle::info,
                    folder ? QStringLiteral("Couldn't show the folder") : QStringLiteral("Couldn't open the link"),
                    (folder ? QStringLiteral("No file manager on this computer answered. The folder is ")
                            : QStringLiteral("No web browser on this computer answered. The address is ")) +
                        where + u'.');
    toast.actionLabel = folder ? QStringLiteral("Copy path") : QStringLiteral("Copy address");
    toast.action = [where] {
        // Only a window has a clipboard.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(where);
    };
    errors.post(std::move(toast), kToastSeconds);
}

// The opener's words for the log: its first bytes on one line, without control
// characters, and without the address or folder, which may be the user's own.
QString loggable(QByteArray output, const QString& argument) {
    output.truncate(kLoggedOutputBytes);
    QString text = QString::fromUtf8(output);
    text.replace(argument, QStringLiteral("<target>"));
    for (QChar& character : text)
        if (character.category() == QChar::Other_Control || character.category() == QChar::Other_Format)
            character = u' ';
    return text.simplified();
}

// One run of the desktop's opener, watched until it ends. Its output goes to a file in
// memory, never to the terminal the application was started from; at its end the log
// takes it, and a failure is told with the address. The opener may run a browser in its
// foreground for hours: it is never waited on, and outlives the application.
class OpenerRun final : public QObject {
public:
    OpenerRun(pid_t pid, int exitWatch, int output, QUrl address, QString argument, ErrorCenter& errors)
        : QObject(&errors),
          m_pid(pid),
          m_exitWatch(exitWatch),
          m_output(output),
          m_address(std::move(address)),
          m_argument(std::move(argument)),
          m_errors(errors) {
        auto* notifier = new QSocketNotifier(qintptr(m_exitWatch), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            int status = 0;
            const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
            if (ended == 0 || (ended < 0 && errno == EINTR)) return;
            // Collected elsewhere: its outcome is unknown, and the notifier would fire for ever.
            if (ended < 0) status = 0;
            notifier->setEnabled(false);
            finish(status);
            deleteLater();
        });
    }
    ~OpenerRun() override {
        ProcessSpawn::closeDescriptor(m_exitWatch);
        ProcessSpawn::closeDescriptor(m_output);
    }

private:
    void finish(int status) {
        QByteArray output(kLoggedOutputBytes, '\0');
        const ssize_t read = ::pread(m_output, output.data(), std::size_t(output.size()), 0);
        output.truncate(read > 0 ? qsizetype(read) : 0);
        // What was never written reads as zeros.
        if (const qsizetype end = output.indexOf('\0'); end >= 0) output.truncate(end);
        const bool opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const QString said = loggable(output, m_argument);
        const char* kind = m_address.isLocalFile() ? "folder" : "link";
        if (opened) {
            qCInfo(lcDesktopLinks, "event=opened kind=%s output=\"%s\"", kind, qPrintable(said));
            return;
        }
        qCWarning(lcDesktopLinks, "event=open_failed kind=%s status=%d output=\"%s\"", kind, code, qPrintable(said));
        post(m_address, m_errors);
    }

    const pid_t m_pid;
    int m_exitWatch;
    int m_output;
    const QUrl m_address;
    const QString m_argument;
    ErrorCenter& m_errors;
};

// The one argument the opener gets: an absolute path or a web address, so that it can
// never be read as an option.
std::optional<QString> openerArgument(const QUrl& address) {
    if (address.isLocalFile()) {
        const QString path = address.toLocalFile();
        if (path.startsWith(u'/') && !path.contains(QChar(u'\0'))) return path;
        return std::nullopt;
    }
    const QString scheme = address.scheme();
    if (address.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
        return address.toString(QUrl::FullyEncoded);
    return std::nullopt;
}

bool start(const QUrl& address, ErrorCenter& errors) {
    const std::optional<QString> argument = openerArgument(address);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!argument || opener.isEmpty()) {
        qCWarning(lcDesktopLinks, "event=open_failed reason=%s", !argument ? "unopenable" : "no_opener");
        return false;
    }
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = ::memfd_create("quillmere-opener", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Sized and sealed: a write past its end fails, and the writer goes on without it.
    if (output >= 0 && (::ftruncate(output, kKeptOutputBytes) != 0 ||
                        ::fcntl(output, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0))
        ProcessSpawn::closeDescriptor(output);
    if (input < 0 || output < 0) {
        ProcessSpawn::closeDescriptor(input);
        ProcessSpawn::closeDescriptor(output);
        qCWarning(lcDesktopLinks, "event=open_failed reason=no_descriptor errno=%d", errno);
        return false;
    }
    pid_t pid = 0;
    const int spawned = ProcessSpawn::spawn({.path = QFile::encodeName(opener),
                                             .arguments = {*argument},
                                             .environment = ProcessSpawn::renderEnvironment(std::nullopt, {}),
                                             .directory = std::nullopt,
                                             .input = input,
                                             .output = output,
                                             .error = output},
                                            pid);
    ProcessSpawn::closeDescriptor(input);
    if (spawned != 0) {
        ProcessSpawn::closeDescriptor(output);
        qCWarning(lcDesktopLinks, "event=open_failed reason=spawn error=%d", spawned);
        return false;
    }
    const int exitWatch = int(::syscall(SYS_pidfd_open, pid, 0));
    if (exitWatch < 0) {
        // Without a way to hear its end, the opener is left to itself.
        ProcessSpawn::closeDescriptor(output);
        qCInfo(lcDesktopLinks, "event=opener_unwatched errno=%d", errno);
        return true;
    }
    new OpenerRun(pid, exitWatch, output, address, *argument, errors);
    return true;
}

}  // namespace

bool open(const QUrl& address, ErrorCenter& errors) {
    if (start(address, errors)) return true;
    post(address, errors);
    return false;
}

}  // namespace qm::DesktopLinks
