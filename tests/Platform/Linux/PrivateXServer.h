#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "Support/TestSupport.h"

namespace qm::test {

// A private Xvfb for one test, on whatever display number is free; stopped when
// destroyed.
class PrivateXServer {
public:
    ~PrivateXServer() { stop(); }

    static bool isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

    // False when the server did not start or did not report its display.
    bool start(QSize size) {
        // -noreset: a server that resets when its last client leaves refuses the next one meanwhile.
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
        if (!m_process.waitForStarted(5000)) return false;
        if (!waitUntil([this] { return m_process.canReadLine(); })) return false;
        m_display = u':' + QString::fromLatin1(m_process.readLine().trimmed());
        return true;
    }

    void stop() {
        for (QProcess* process : {&m_windowManager, &m_process}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            process->waitForFinished(5000);
        }
    }

    static bool hasWindowManager() { return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(); }
    // Openbox on this display, as a desktop has a window manager (drags between windows,
    // focus and stacking behave as they do for a user), once it manages windows: a window
    // mapped while it was still starting would never be shown. False when it did not start.
    bool startWindowManager() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.start(QStandardPaths::findExecutable(QStringLiteral("openbox")),
                              {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(5000)) return false;
        QProcess check;
        check.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/x-window-client"),
                    {m_display, QStringLiteral("Window manager check"), QStringLiteral("--until-managed")});
        // The program gives up after a minute; this is the hang guard beyond it.
        if (!check.waitForFinished(90000)) {
            check.kill();
            check.waitForFinished(5000);
            return false;
        }
        return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    }

    const QString& display() const { return m_display; }

    // Types keys on the display through another client (x-key-sender; see its usage).
    // False only when the XTEST client library is missing; a sender that hangs or fails
    // is a failure of the test.
    bool sendKeys(const QStringList& keys) const {
        QProcess sender;
        sender.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/x-key-sender"), QStringList{m_display} + keys);
        // The sender bounds its own waits; beyond them, only a server that stopped answering.
        if (!sender.waitForFinished(60000)) {
            ADD_FAILURE() << "x-key-sender did not finish";
            sender.kill();
            sender.waitForFinished(5000);
            return true;
        }
        if (sender.exitCode() == 77) return false;
        EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().constData();
        return true;
    }

private:
    QProcess m_process;
    QProcess m_windowManager;
    QString m_display;
};

}  // namespace qm::test
