#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/TestSupport.h"

namespace qm::test {

// An application tree in a temporary folder whose bundled "cua-driver" is a small script
// that records its command line and launches, then runs the fake daemon program with
// the fault modes asked for; a private runtime root beside it; a driver on a manual clock.
class DriverBench {
public:
    explicit DriverBench(QString modes = {}, QString runtimeRoot = {}) {
        m_root = m_folder.path();
        QDir(m_root).mkpath("app/bin");
        QDir(m_root).mkpath("app/libexec/quillmere");
        QDir(m_root).mkpath("app/share/quillmere");
        writeFile("app/share/quillmere/ComputerControlPolicy.yaml", "version: 1\n", 0600);
        setModes(std::move(modes));
        m_runtime = runtimeRoot.isEmpty() ? m_root + "/run" : std::move(runtimeRoot);
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        m_desktop = std::make_shared<SimulatedDesktop>(m_root + "/captures");
        m_permissions = std::make_shared<SimulatedSystemPermissions>();
        m_driver = std::make_unique<ComputerUseDriver>(services());
    }

    ComputerUseDriverServices services() {
        ComputerUseDriverServices services;
        services.clock = &m_clock;
        services.desktop.accessibility = m_desktop;
        services.permissions = m_permissions;
        services.runtimeRoot = m_runtime;
        services.applicationDirectory = m_root + "/app/bin";
        return services;
    }

    // The bundled daemon: records, then becomes the fake program with these modes.
    void setModes(const QString& modes) {
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "printf '%s\\n' \"$@\" > '%1'\n"
                                   "echo launch >> '%2'\n"
                                   "export QM_FAKE_CUA_MODE='%3'\n"
                                   "export QM_FAKE_CUA_LOG='%4'\n"
                                   "exec '%5' \"$@\"\n")
                                   .arg(argumentsFile(), launchesFile(), modes, requestLog(),
                                        QStringLiteral(QM_TEST_PROGRAMS_DIR "/cua-driver"));
        writeFile("app/libexec/quillmere/cua-driver", script.toUtf8(), 0755);
    }

    ComputerUseDriver& driver() { return *m_driver; }
    ManualClock& clock() { return m_clock; }
    SimulatedDesktop& desktop() { return *m_desktop; }
    SimulatedSystemPermissions& permissions() { return *m_permissions; }
    QString root() const { return m_root; }
    QString runtimeRoot() const { return m_runtime; }
    QString argumentsFile() const { return m_root + "/argv"; }
    QString launchesFile() const { return m_root + "/launches"; }
    QString requestLog() const { return m_root + "/requests"; }

    int launches() const {
        QFile file(launchesFile());
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return static_cast<int>(file.readAll().count('\n'));
    }
    QStringList recordedArguments() const {
        QFile file(argumentsFile());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // A retired daemon's folder may go only once it has ended.
    bool foldersSettleAt(qsizetype count) const {
        return waitUntil([&] { return runtimeFolders().size() == count; }, std::chrono::seconds(5));
    }
    QStringList runtimeFolders() const {
        return QDir(m_runtime).entryList({"quillmere-cua-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Runs a start to its end, moving the manual clock on only while the daemon's socket is
    // there or its daemon is gone, so that the readiness wait never times out on a slow launch.
    ComputerUseDriver::StartOutcome start(const QString& bundle, qint64 pid) {
        std::optional<ComputerUseDriver::StartOutcome> outcome;
        auto running = [](ComputerUseDriver& driver, ComputerUseDriver::StartRequest request,
                          std::optional<ComputerUseDriver::StartOutcome>& into) -> QCoro::Task<void> {
            auto starting = driver.start(request, {});
            into = co_await starting;
        }(*m_driver, request(bundle, pid), outcome);
        pumpUntil([&] { return outcome.has_value(); });
        return outcome.value_or(std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled)));
    }

    static ComputerUseDriver::StartRequest request(const QString& bundle, qint64 pid) {
        return {true, false, false, bundle, pid};
    }

    void pumpUntil(const std::function<bool()>& done) {
        waitUntil([&] {
            if (done()) return true;
            const auto socket = m_driver->activeSocketPath();
            if (!socket || QFileInfo::exists(*socket)) m_clock.advance(std::chrono::milliseconds(100));
            return done();
        });
    }

private:
    void writeFile(const QString& relative, const QByteArray& bytes, int mode) {
        QFile file(m_root + u'/' + relative);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), mode);
    }

    QTemporaryDir m_folder;
    QString m_root;
    QString m_runtime;
    ManualClock m_clock;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::shared_ptr<SimulatedSystemPermissions> m_permissions;
    std::unique_ptr<ComputerUseDriver> m_driver;
};

inline bool processGone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0; }

}  // namespace qm::test
