#include "Voice/Audio/PrivatePulseServer.h"

#include <algorithm>
#include <csignal>

#include <QFile>
#include <QStandardPaths>

#include "Support/TestSupport.h"

namespace qm::test {

std::optional<QString> PrivatePulseServer::unavailableReason() {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
        return QStringLiteral("pulseaudio is not installed (scripts/bootstrap installs it)");
    }
    if (QStandardPaths::findExecutable("pactl").isEmpty() || QStandardPaths::findExecutable("paplay").isEmpty()) {
        return QStringLiteral("pactl and paplay (pulseaudio-utils) are not installed");
    }
    return std::nullopt;
}

PrivatePulseServer::PrivatePulseServer()
    : m_savedServer(qgetenv("PULSE_SERVER")), m_savedRuntime(qgetenv("PULSE_RUNTIME_PATH")) {}

PrivatePulseServer::~PrivatePulseServer() {
    for (auto* player : m_players) {
        player->kill();
        player->waitForFinished(2000);
        delete player;
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
    qputenv("PULSE_SERVER", m_savedServer);
    qputenv("PULSE_RUNTIME_PATH", m_savedRuntime);
}

bool PrivatePulseServer::start(const QStringList& script) {
    const QString socket = m_folder.filePath("native");
    QFile file(m_folder.filePath("server.pa"));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(
        QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n").arg(socket).toUtf8());
    for (const auto& line : script) file.write(line.toUtf8() + '\n');
    file.close();

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", m_folder.path());
    environment.insert("PULSE_RUNTIME_PATH", m_folder.path());
    environment.insert("PULSE_STATE_PATH", m_folder.path());
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // CI runs as root: --system=false keeps it a per-user server that accepts that.
    m_server.start("pulseaudio", {"-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
                                  "--use-pid-file=false", "--log-target=stderr", "-F", file.fileName()});
    if (!m_server.waitForStarted(5000)) return false;
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    qputenv("PULSE_RUNTIME_PATH", m_folder.path().toUtf8());
    return waitUntil([this] { return m_server.state() == QProcess::NotRunning || pactl({"info"}).has_value(); },
                     std::chrono::seconds(10)) &&
           m_server.state() == QProcess::Running;
}

std::optional<QString> PrivatePulseServer::pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool PrivatePulseServer::playInto(const QString& sink, const QByteArray& pcm, int sampleRate) {
    const QString path = m_folder.filePath(QStringLiteral("voice%1.raw").arg(m_players.size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pcm) != pcm.size()) return false;
    file.close();
    auto* player = new QProcess;
    m_players.append(player);
    player->start("paplay", {"--raw", "--format=s16le", "--rate=" + QString::number(sampleRate), "--channels=1",
                             "--device=" + sink, path});
    return player->waitForStarted(5000);
}

bool PrivatePulseServer::playing() const {
    return std::any_of(m_players.begin(), m_players.end(),
                       [](const QProcess* player) { return player->state() != QProcess::NotRunning; });
}

QString PrivatePulseServer::log() { return QString::fromUtf8(m_server.readAll()); }

OtherApplicationPlayback::OtherApplicationPlayback(const QByteArray& pcm) {
    QFile tune(m_folder.filePath(QStringLiteral("tune.raw")));
    if (!tune.open(QIODevice::WriteOnly) || tune.write(pcm) != pcm.size()) return;
    tune.close();
    if (!QProcess::startDetached(
            QStringLiteral("paplay"),
            {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
             QStringLiteral("--channels=1"), QStringLiteral("--device=speakers"), tune.fileName()},
            {}, &m_pid))
        m_pid = 0;
}

OtherApplicationPlayback::~OtherApplicationPlayback() {
    if (m_pid > 0) ::kill(pid_t(m_pid), SIGTERM);
}

}  // namespace qm::test
