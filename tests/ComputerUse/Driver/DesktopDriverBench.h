#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "ComputerUse/Driver/DesktopComputerDriver.h"
#include "Foundation/Runtime/Clock.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/FakeCuaDaemon.h"
#include "Support/TestSupport.h"

namespace qm::test {

// An application tree in a temporary folder whose bundled daemon is a script that records
// its command line, environment and launch, then becomes the fake daemon program with the
// fault modes asked for, relaying every connection to an in-process daemon the test
// scripts. A private runtime root beside it; the real clock (readiness takes real time)
// unless the test passes its own.
class DesktopDriverBench {
public:
    using Answer = std::function<std::optional<QJsonObject>(const FakeCuaRequest&)>;

    explicit DesktopDriverBench(QString modes = {}, Clock* clock = nullptr) : m_clock(clock) {
        m_root = m_folder.path();
        QDir(m_root).mkpath("app/bin");
        QDir(m_root).mkpath("app/libexec/quillmere");
        QDir(m_root).mkpath("app/share/quillmere");
        writeFile("app/share/quillmere/ComputerDriverDesktopPolicy.yaml", "version: 1\n", 0600);
        m_runtime = m_root + "/run";
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        m_desktop = std::make_shared<SimulatedDesktop>(m_root + "/captures");
        m_permissions = std::make_shared<SimulatedSystemPermissions>();
        m_farEnd = std::make_unique<FakeCuaDaemon>(
            FakeCuaDaemon::Options{.socketPath = m_root + "/far.sock", .desktop = m_desktop});
        m_farEnd->setScriptedAnswer([this](const FakeCuaRequest& request) -> std::optional<QJsonObject> {
            std::lock_guard lock(m_answerLock);
            if (!m_answer) return std::nullopt;
            return m_answer(request);
        });
        setModes(std::move(modes));
    }
    ~DesktopDriverBench() { m_driver.reset(); }

    ComputerUseDriverServices services() {
        ComputerUseDriverServices services;
        services.clock = m_clock ? m_clock : &Clock::system();
        services.desktop.accessibility = m_desktop;
        services.permissions = m_permissions;
        services.runtimeRoot = m_runtime;
        services.applicationDirectory = m_root + "/app/bin";
        return services;
    }

    void setModes(const QString& modes) {
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "printf '%s\\n' \"$@\" > '%1'\n"
                                   "env > '%2'\n"
                                   "echo $$ >> '%3'\n"
                                   "export QM_FAKE_CUA_MODE='%4'\n"
                                   "export QM_FAKE_CUA_RELAY='%5'\n"
                                   "exec '%6' \"$@\"\n")
                                   .arg(argumentsFile(), environmentFile(), launchesFile(), modes,
                                        m_farEnd->socketPath(), QStringLiteral(QM_TEST_PROGRAMS_DIR "/cua-driver"));
        writeFile("app/libexec/quillmere/cua-driver", script.toUtf8(), 0755);
    }

    // The in-process daemon's answer to a request; none lets the simulated desktop answer.
    void script(Answer answer) {
        std::lock_guard lock(m_answerLock);
        m_answer = std::move(answer);
    }

    DesktopComputerDriver& driver() {
        if (!m_driver) m_driver = std::make_unique<DesktopComputerDriver>(services());
        return *m_driver;
    }
    FakeCuaDaemon& farEnd() { return *m_farEnd; }
    SimulatedSystemPermissions& permissions() { return *m_permissions; }
    SimulatedDesktop& desktop() { return *m_desktop; }
    QString runtimeRoot() const { return m_runtime; }
    QString argumentsFile() const { return m_root + "/argv"; }
    QString environmentFile() const { return m_root + "/env"; }
    QString launchesFile() const { return m_root + "/launches"; }

    int launches() const { return static_cast<int>(read(launchesFile()).count('\n')); }
    // The daemon launched last (the script becomes it, so its pid is the daemon's).
    pid_t lastLaunched() const {
        const QList<QByteArray> lines = read(launchesFile()).trimmed().split('\n');
        return pid_t(lines.last().toLongLong());
    }
    QStringList recordedArguments() const {
        return QString::fromUtf8(read(argumentsFile())).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList recordedEnvironment() const {
        return QString::fromUtf8(read(environmentFile())).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList runtimeFolders() const {
        return QDir(m_runtime).entryList({"quillmere-cua-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    bool foldersSettleAt(qsizetype count) const {
        return waitUntil([&] { return runtimeFolders().size() == count; }, std::chrono::seconds(5));
    }

    // One call run to its end.
    QJsonObject call(const QString& tool, const QJsonValue& arguments = QJsonValue(QJsonValue::Undefined),
                     VisionFrameHandler frames = {}, std::shared_ptr<EffectCancellationToken> token = {}) {
        return QCoro::waitFor(driver().call(tool, arguments, std::move(token), std::move(frames)));
    }

    // A tool result envelope as the daemon answers one.
    static QJsonObject toolAnswer(const QJsonObject& structured, bool isError = false) {
        const QJsonObject result{{"isError", isError},
                                 {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "answer"}}}},
                                 {"structuredContent", structured}};
        return {{"ok", true}, {"result", result}};
    }

private:
    static QByteArray read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }
    void writeFile(const QString& relative, const QByteArray& bytes, int mode) {
        QFile file(m_root + u'/' + relative);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), mode);
    }

    QTemporaryDir m_folder;
    Clock* m_clock = nullptr;
    QString m_root;
    QString m_runtime;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::shared_ptr<SimulatedSystemPermissions> m_permissions;
    std::unique_ptr<FakeCuaDaemon> m_farEnd;
    std::mutex m_answerLock;
    Answer m_answer;
    std::unique_ptr<DesktopComputerDriver> m_driver;
};

}  // namespace qm::test
