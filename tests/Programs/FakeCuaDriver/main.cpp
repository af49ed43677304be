// A stand-in for the control daemon the application starts: it takes the daemon's "serve"
// command line (bounded by a session policy, or the desktop-wide unrestricted one), writes its pid file and serves the
// daemon's socket protocol over a simulated desktop loaded from a scene file, or relays every connection to a test's
// own in-process daemon. Its environment scripts faults:
//   QM_FAKE_CUA_SCENE  the scene file of its desktop (an empty desktop without one)
//   QM_FAKE_CUA_RELAY  a socket path every connection is forwarded to, byte for byte
//   QM_FAKE_CUA_LOG    a file each request is appended to, one JSON line each ({"method",
//                      "name","args"}); a relay records nothing, its far end does
//   QM_FAKE_CUA_MODE   comma-separated: "ignore-sigterm", "boom" (prints "cua-driver: boom",
//                      exits 1), "never-bind", "trickle[=ms]", "refuse-background[=tool]",
//                      "expired-manifest"
// It ends on SIGTERM or SIGINT, removing its socket.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedDesktopScene.h"
#include "Support/FakeCuaDaemon.h"

namespace {

using qm::test::FakeCuaMisbehaviour;

struct ServeArguments {
    QString socketPath;
    QString pidFile;
    QString sessionPolicy;
};

struct Modes {
    bool ignoreTerminate = false;
    bool boom = false;
    bool neverBind = false;
    std::vector<FakeCuaMisbehaviour> misbehaviours;
};

[[noreturn]] void refuse(const QString& message) {
    std::fprintf(stderr, "cua-driver: %s\n", qPrintable(message));
    std::fprintf(stderr,
                 "usage: cua-driver serve --embedded --socket PATH --pid-file PATH --host-bundle-id ID "
                 "--no-permissions-gate --glide-ms N --dwell-ms N [--cursor-theme ID] --permission-mode bounded "
                 "--session-policy PATH --approve-session-policy\n"
                 "       cua-driver serve ... [--cursor-theme ID] --permission-mode unrestricted "
                 "--dangerously-bypass-approvals\n");
    std::exit(2);
}

// The command line the application gives: every option once, nothing else.
ServeArguments parseServe(const QStringList& words) {
    if (words.isEmpty() || words.first() != u"serve") refuse(QStringLiteral("only \"serve\" is supported"));
    const QStringList flags{"--embedded", "--no-permissions-gate", "--approve-session-policy",
                            "--dangerously-bypass-approvals"};
    const QStringList valued{"--socket",   "--pid-file",     "--host-bundle-id",  "--glide-ms",
                             "--dwell-ms", "--cursor-theme", "--permission-mode", "--session-policy"};
    QHash<QString, QString> given;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (given.contains(word)) refuse(QStringLiteral("%1 given twice").arg(word));
        if (flags.contains(word)) {
            given.insert(word, QString());
        } else if (valued.contains(word)) {
            if (i + 1 >= words.size() || words[i + 1].isEmpty() || words[i + 1].startsWith(u'-'))
                refuse(QStringLiteral("%1 needs a value").arg(word));
            given.insert(word, words[++i]);
        } else {
            refuse(QStringLiteral("unknown argument %1").arg(word));
        }
    }
    // The desktop-wide daemon has no session policy; a bounded one never bypasses approvals.
    const bool unrestricted = given.value("--permission-mode") == u"unrestricted";
    const QStringList absent = unrestricted ? QStringList{"--session-policy", "--approve-session-policy"}
                                            : QStringList{"--dangerously-bypass-approvals"};
    for (const QString& option : flags + valued) {
        if (absent.contains(option) && given.contains(option))
            refuse(QStringLiteral("%1 does not go with this permission mode").arg(option));
        if (option != u"--cursor-theme" && !absent.contains(option) && !given.contains(option))
            refuse(QStringLiteral("%1 is missing").arg(option));
    }
    bool numbers = true;
    for (const char* option : {"--glide-ms", "--dwell-ms"}) {
        bool number = false;
        numbers = numbers && given.value(QLatin1String(option)).toInt(&number) >= 0 && number;
    }
    if (!numbers) refuse(QStringLiteral("--glide-ms and --dwell-ms take whole milliseconds"));
    if (!unrestricted && given.value("--permission-mode") != u"bounded")
        refuse(QStringLiteral("only --permission-mode bounded or unrestricted"));
    if (!unrestricted && !QFileInfo(given.value("--session-policy")).isReadable())
        refuse(QStringLiteral("the session policy cannot be read"));
    return {given.value("--socket"), given.value("--pid-file"), given.value("--session-policy")};
}

Modes parseModes(const QString& text) {
    Modes modes;
    for (const QString& word : text.split(u',', Qt::SkipEmptyParts)) {
        const QString name = word.section(u'=', 0, 0).trimmed();
        const QString value = word.section(u'=', 1).trimmed();
        FakeCuaMisbehaviour rule;
        if (name == u"ignore-sigterm") {
            modes.ignoreTerminate = true;
        } else if (name == u"boom") {
            modes.boom = true;
        } else if (name == u"never-bind") {
            modes.neverBind = true;
        } else if (name == u"trickle") {
            bool number = value.isEmpty();
            const int interval = value.isEmpty() ? 20 : value.toInt(&number);
            if (!number || interval < 0) refuse(QStringLiteral("trickle takes whole milliseconds"));
            rule.kind = FakeCuaMisbehaviour::Kind::trickle;
            rule.interval = std::chrono::milliseconds(interval);
            modes.misbehaviours.push_back(rule);
        } else if (name == u"refuse-background") {
            rule.kind = FakeCuaMisbehaviour::Kind::refuseBackground;
            if (!value.isEmpty()) rule.tool = value;
            modes.misbehaviours.push_back(rule);
        } else if (name == u"expired-manifest") {
            rule.kind = FakeCuaMisbehaviour::Kind::expiredManifest;
            modes.misbehaviours.push_back(rule);
        } else {
            refuse(QStringLiteral("unknown QM_FAKE_CUA_MODE word %1").arg(name));
        }
    }
    return modes;
}

bool writePidFile(const QString& path) {
    const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    return ::close(fd) == 0 && written;
}

std::shared_ptr<qm::SimulatedDesktop> sceneDesktop(const QString& folder) {
    auto desktop = std::make_shared<qm::SimulatedDesktop>(folder);
    const QString scene = qEnvironmentVariable("QM_FAKE_CUA_SCENE");
    if (scene.isEmpty()) return desktop;
    auto applications = qm::SimulatedDesktopScene::load(scene);
    if (!applications) {
        std::fprintf(stderr, "cua-driver: %s\n", qPrintable(qm::describe(applications.error())));
        std::exit(1);
    }
    for (qm::SimulatedApplication& application : *applications) desktop->install(std::move(application));
    return desktop;
}

// Each request as one JSON line, written whole, so that a reader never sees half a line.
std::function<void(const qm::test::FakeCuaRequest&)> requestLog() {
    const QString path = qEnvironmentVariable("QM_FAKE_CUA_LOG");
    if (path.isEmpty()) return {};
    const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "cua-driver: the request log cannot be opened\n");
        std::exit(1);
    }
    auto guard = std::make_shared<std::mutex>();
    return [fd, guard](const qm::test::FakeCuaRequest& request) {
        const QJsonObject entry{{"method", request.method}, {"name", request.name}, {"args", request.args}};
        const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
        std::lock_guard lock(*guard);
        (void)!::write(fd, line.constData(), size_t(line.size()));
    };
}

int waitForTermination(bool ignoreTerminate) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    if (!ignoreTerminate) sigaddset(&ending, SIGTERM);
    int received = 0;
    while (sigwait(&ending, &received) != 0) {}
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList words;
    for (int i = 1; i < argc; ++i) words.append(QString::fromLocal8Bit(argv[i]));
    const ServeArguments serve = parseServe(words);
    const Modes modes = parseModes(qEnvironmentVariable("QM_FAKE_CUA_MODE"));
    if (modes.boom) {
        std::fprintf(stderr, "cua-driver: boom\n");
        return 1;
    }
    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    if (modes.ignoreTerminate)
        ::signal(SIGTERM, SIG_IGN);
    else
        sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    if (!writePidFile(serve.pidFile)) {
        std::fprintf(stderr, "cua-driver: the pid file cannot be written\n");
        return 1;
    }
    if (modes.neverBind) return waitForTermination(modes.ignoreTerminate);

    qm::test::FakeCuaDaemon::Options options{
        .socketPath = serve.socketPath, .onRequest = requestLog(), .misbehaviours = modes.misbehaviours};
    const QString relay = qEnvironmentVariable("QM_FAKE_CUA_RELAY");
    if (relay.isEmpty())
        options.desktop = sceneDesktop(QFileInfo(serve.socketPath).absolutePath());
    else
        options.relayTo = relay;
    qm::test::FakeCuaDaemon daemon(std::move(options));
    if (!daemon.isListening()) {
        std::fprintf(stderr, "cua-driver: %s\n", qPrintable(daemon.failure()));
        return 1;
    }
    const int status = waitForTermination(modes.ignoreTerminate);
    daemon.stop();
    return status;
}
