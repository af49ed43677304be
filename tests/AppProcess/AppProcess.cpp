#include "AppProcess.h"

#include <csignal>

#include <QProcessEnvironment>

#include "Support/TestSupport.h"

namespace qm::test {

AppProcess::AppProcess(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

AppProcess::~AppProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void AppProcess::start(const QStringList& arguments) {
    process_.start(QStringLiteral(QM_APP_BINARY), arguments);
    process_.waitForStarted(5000);
}

QString AppProcess::log() {
    log_ += QString::fromUtf8(process_.readAll());
    return log_;
}

int AppProcess::count(const QString& text) { return static_cast<int>(log().count(text)); }

bool AppProcess::waitForLog(const QString& text, std::chrono::milliseconds limit) {
    return waitUntil([&] { return log().contains(text) || process_.state() == QProcess::NotRunning; }, limit) &&
           log().contains(text);
}

bool AppProcess::waitForExit(std::chrono::milliseconds limit) {
    const bool exited = waitUntil([&] { return process_.state() == QProcess::NotRunning; }, limit);
    log();
    return exited;
}

void AppProcess::signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }

}  // namespace qm::test
