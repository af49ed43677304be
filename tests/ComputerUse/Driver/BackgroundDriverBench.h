#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ComputerUse/Driver/BackgroundComputerUseDrivers.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

namespace qm::test {

// An application tree in a temporary folder whose bundled "cua-driver" is a script that
// records its command line, then runs the fake daemon program with the fault modes asked
// for; a private runtime root beside it; the background daemons over `clock` (a manual
// clock unless the test passes its own).
class BackgroundDriverBench {
public:
    explicit BackgroundDriverBench(QString modes = {}, Clock* clock = nullptr) : m_clockInUse(clock) {
        m_root = m_folder.path();
        QDir(m_root).mkpath("app/bin");
        QDir(m_root).mkpath("app/libexec/quillmere");
        QDir(m_root).mkpath("app/share/quillmere");
        writeFile("app/share/quillmere/ComputerControlPolicy.yaml", "version: 1\n", 0600);
        setModes(std::move(modes));
        m_runtime = m_root + "/run";
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        if (!m_clockInUse) m_clockInUse = &m_clock;
        m_drivers = std::make_unique<BackgroundComputerUseDrivers>(services());
    }

    BackgroundComputerUseDrivers::Services services() {
        BackgroundComputerUseDrivers::Services services;
        services.clock = m_clockInUse;
        services.applicationDirectory = m_root + "/app/bin";
        services.runtimeRoot = m_runtime;
        services.hostAppId = QStringLiteral("com.quillmere.app");
        services.accessibilityTrusted = [this] { return trusted; };
        services.sessionIsAlive = [this](const QUuid& id) { return aliveSessions.contains(id); };
        return services;
    }

    void setModes(const QString& modes) {
        const QString script =
            QStringLiteral(
                "#!/bin/sh\n"
                "printf '%s\\n' \"$@\" > '%1'\n"
                "echo launch >> '%2'\n"
                "export QM_FAKE_CUA_MODE='%3'\n"
                "exec '%4' \"$@\"\n")
                .arg(argumentsFile(), launchesFile(), modes, QStringLiteral(QM_TEST_PROGRAMS_DIR "/cua-driver"));
        writeFile("app/libexec/quillmere/cua-driver", script.toUtf8(), 0755);
    }
    void removeDaemon() { QFile::remove(daemonPath()); }

    BackgroundComputerUseDrivers& drivers() { return *m_drivers; }
    ManualClock& clock() { return m_clock; }
    QString daemonPath() const { return m_root + "/app/libexec/quillmere/cua-driver"; }
    QString runtimeRoot() const { return m_runtime; }
    QString argumentsFile() const { return m_root + "/argv"; }
    QString launchesFile() const { return m_root + "/launches"; }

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
    QStringList runtimeFolders() const {
        return QDir(m_runtime).entryList({"quillmere-cua-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // A stopped daemon's folder may go only once it has ended.
    bool foldersSettleAt(qsizetype count) const {
        return waitUntil([&] { return runtimeFolders().size() == count; }, std::chrono::seconds(5));
    }

    // Runs a start to its end. The manual clock moves on only while the daemon's socket is
    // there or its process is gone, so that the readiness wait never times out on a slow
    // launch; a test's own clock runs by itself.
    BackgroundComputerUseDrivers::StartOutcome start(const QStringList& identifiers, std::stop_token stop = {}) {
        std::optional<BackgroundComputerUseDrivers::StartOutcome> outcome;
        auto running = [](BackgroundComputerUseDrivers& drivers, QStringList ids, std::stop_token token,
                          std::optional<BackgroundComputerUseDrivers::StartOutcome>& into) -> QCoro::Task<void> {
            auto starting = drivers.start(ids, token);
            into = co_await starting;
        }(*m_drivers, identifiers, stop, outcome);
        pumpUntil([&] { return outcome.has_value(); });
        using Error = ComputerUseDriverError;
        return outcome.value_or(std::unexpected(Error::make(Error::Kind::cancelled)));
    }

    void pumpUntil(const std::function<bool()>& done) {
        waitUntil([&] {
            if (done()) return true;
            if (m_clockInUse == &m_clock && daemonSettled()) m_clock.advance(std::chrono::milliseconds(100));
            return done();
        });
    }

    // The started daemon's socket is up, or its process is gone.
    bool daemonSettled() const {
        for (const QString& socket : m_drivers->socketPaths()) {
            if (QFileInfo::exists(socket)) return true;
            const auto pid = m_drivers->processIdentifier(socket);
            if (pid && ::kill(pid_t(*pid), 0) != 0) return true;
        }
        return m_drivers->socketPaths().isEmpty();
    }

    bool trusted = true;
    QSet<QUuid> aliveSessions;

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
    Clock* m_clockInUse = nullptr;
    std::unique_ptr<BackgroundComputerUseDrivers> m_drivers;
};

}  // namespace qm::test
