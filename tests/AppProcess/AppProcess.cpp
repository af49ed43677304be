#include "AppProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <numbers>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Support/FakeLiveServer.h"
#include "Support/ModelHubForTests.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/PrivatePulseServer.h"
#include "Voice/Speech/SpeechModelStore.h"

namespace qm::test {

bool startRoomAndSpeakers(PrivatePulseServer& pulse) {
    return pulse.start({"load-module module-null-sink sink_name=speakers",
                        "load-module module-null-sink sink_name=room", "set-default-sink speakers",
                        "set-default-source room.monitor"});
}

QByteArray tuneWithHiss(double seconds) {
    constexpr int rate = 16000;
    const double notes[] = {440.0, 523.25, 659.25, 587.33, 493.88, 392.0};
    std::uint32_t hiss = 5;
    const int frames = int(rate * seconds);
    QByteArray pcm(qsizetype(frames) * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double f = notes[int(t * 4) % 6];
        hiss = hiss * 1664525u + 1013904223u;
        const double value = 0.4 * std::sin(2 * std::numbers::pi * f * t) + 0.25 * (double(hiss) / 4294967296.0 - 0.5);
        const auto sample = std::int16_t(std::lround(value * 0.35 * 32767));
        std::memcpy(pcm.data() + 2 * i, &sample, 2);
    }
    return pcm;
}

std::optional<QString> roomHearsSpeakers(PrivatePulseServer& pulse, int latencyMilliseconds, const QString& level) {
    const std::optional<QString> module =
        pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-loopback"),
                     QStringLiteral("source=speakers.monitor"), QStringLiteral("sink=room"),
                     QStringLiteral("latency_msec=%1").arg(latencyMilliseconds), QStringLiteral("adjust_time=0")});
    if (!module) return std::nullopt;
    const auto inputs = pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    if (!inputs) return std::nullopt;
    bool leveled = false;
    for (const QString& line : inputs->split(u'\n'))
        if (line.contains(QLatin1String("module-loopback")))
            leveled =
                pulse.pactl({QStringLiteral("set-sink-input-volume"), line.section(u'\t', 0, 0), level}).has_value();
    if (!leveled) return std::nullopt;
    return module->trimmed();
}

const QByteArray& StreamedMicrophone::update(const FakeLiveServer::Connection& connection) {
    for (; framesRead < connection.frames.size(); ++framesRead) {
        frameOffsets.append(pcm.size());
        const QJsonObject audio = QJsonDocument::fromJson(connection.frames[framesRead])
                                      .object()
                                      .value(QLatin1String("realtimeInput"))
                                      .toObject()
                                      .value(QLatin1String("audio"))
                                      .toObject();
        if (audio.value(QLatin1String("mimeType")).toString() != QLatin1String("audio/pcm;rate=16000")) continue;
        pcm += QByteArray::fromBase64(audio.value(QLatin1String("data")).toString().toLatin1());
    }
    return pcm;
}

SpeakerRecording::~SpeakerRecording() {
    m_process.kill();
    m_process.waitForFinished(2000);
}

bool SpeakerRecording::start() {
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { m_pcm += m_process.readAllStandardOutput(); });
    m_process.start(QStringLiteral("parec"), {QStringLiteral("--device=") + m_source, QStringLiteral("--format=s16le"),
                                              QStringLiteral("--rate=%1").arg(m_sampleRate),
                                              QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    return m_process.waitForStarted(5000);
}

void writeOnboardedSettings(const QString& home, bool wakeActivation) {
    QSettingsUserDefaults defaults(home + QStringLiteral("/config/Quillmere/Quillmere.conf"));
    defaults.set(QStringLiteral("onboardingComplete"), true);
    defaults.set(QStringLiteral("wakeActivationEnabled"), wakeActivation);
}

AppProcess::AppProcess(const QString& home) : m_home(home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A temporary folder of its own, so that what it leaves there is seen.
    QDir().mkpath(home + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

AppProcess::~AppProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void AppProcess::setEnvironmentVariable(const QString& name, const QString& value) {
    QProcessEnvironment environment = m_process.processEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

void AppProcess::useFakeLiveServer(const FakeLiveServer& server, const TlsIdentity& identity) {
    const QString authority = m_home + QStringLiteral("/fake-live-ca.pem");
    QFile file(authority);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << authority.toStdString();
    file.write(identity.certificate.toPem());
    file.close();
    setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_LIVE_ENDPOINT"), server.baseUrl());
    setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_CA_FILE"), authority);
}

void AppProcess::start(const QStringList& arguments) {
    // A user past their first use of voice has the default speech model: the run hears with
    // it from its first word instead of switching recognisers once a download ends.
    ASSERT_FALSE(whisperModelFolder(SpeechModelStore::repositoryFor(SpeechModelStore::defaultSize())).isEmpty());
    m_logStart = QFileInfo(logFilePath()).size();
    m_process.start(m_program, arguments);
    m_process.waitForStarted(5000);
}

QString AppProcess::logFilePath() const { return m_home + QStringLiteral("/state/Quillmere/quillmere.log"); }

QString AppProcess::log() {
    m_log += QString::fromUtf8(m_process.readAll());
    // The log file holds every message of the run; the terminal repeats its warnings and
    // adds what other code printed there (the browser engine's own lines).
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_logStart)) return m_log;
    QString whole = QString::fromUtf8(file.readAll());
    for (const QString& line : m_log.split(u'\n', Qt::SkipEmptyParts))
        if (!whole.contains(line)) whole += line + u'\n';
    return whole;
}

QString AppProcess::terminal() {
    m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}

QString AppProcess::temporaryFilesLeft() const {
    QStringList left =
        QDir(m_home + QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Qt's stand-in for the session's runtime folder, which the run has none of.
    left.removeIf([](const QString& name) { return name.startsWith(QLatin1String("runtime-")); });
    return left.join(u' ');
}

int AppProcess::count(const QString& text) { return static_cast<int>(log().count(text)); }

bool AppProcess::waitForLog(const QString& text, std::chrono::milliseconds limit) {
    return waitUntil([&] { return log().contains(text) || m_process.state() == QProcess::NotRunning; }, limit) &&
           log().contains(text);
}

bool AppProcess::waitForExit(std::chrono::milliseconds limit) {
    const bool exited = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, limit);
    log();
    return exited;
}

void AppProcess::signal(int signalNumber) { ::kill(static_cast<pid_t>(m_process.processId()), signalNumber); }

}  // namespace qm::test
