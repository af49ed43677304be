#include "Support/BrowserTestEnvironment.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include <QStandardPaths>

#include "Support/TestSupport.h"

namespace qm::test {

namespace {

constexpr char kBrowserSandboxVariable[] = "QTWEBENGINE_DISABLE_SANDBOX";

}  // namespace

BrowserTestEnvironment::BrowserTestEnvironment(const QString& caPemPath) : m_trust(caPemPath) {
    if (!m_trust.isReady()) {
        m_error = m_trust.error();
        return;
    }
    if (!startDisplay()) return;
    set("HOME", m_trust.homePath().toLocal8Bit());
    set("DISPLAY", m_display.toLatin1());
    // Chromium's sandbox refuses to start as root; CI runs the tests as root, users never do.
    if (::geteuid() == 0) {
        set(kBrowserSandboxVariable, "1");
        static std::once_flag told;
        std::call_once(told, [] { std::fprintf(stderr, "Chromium's sandbox is off: tests run as root\n"); });
    }
}

BrowserTestEnvironment::~BrowserTestEnvironment() {
    for (auto saved = m_saved.crbegin(); saved != m_saved.crend(); ++saved) {
        if (saved->second)
            qputenv(saved->first, *saved->second);
        else
            qunsetenv(saved->first);
    }
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }
}

bool BrowserTestEnvironment::startDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_error = QStringLiteral("Xvfb was not found: install xvfb (scripts/bootstrap) to run web engine tests.");
        return false;
    }
    // -displayfd picks a free display and reports it; -noreset keeps it for the next client.
    m_xvfb.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1280x800x24")});
    if (!m_xvfb.waitForStarted(5000) || !waitUntil([this] { return m_xvfb.canReadLine(); })) {
        m_error = QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(m_xvfb.readAllStandardError()));
        return false;
    }
    m_display = u':' + QString::fromLatin1(m_xvfb.readLine().trimmed());
    return true;
}

void BrowserTestEnvironment::set(const char* name, const QByteArray& value) {
    m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    qputenv(name, value);
}

QProcessEnvironment BrowserTestEnvironment::processEnvironment(QProcessEnvironment base) const {
    if (!isReady()) return base;
    base.insert(QStringLiteral("HOME"), homePath());
    base.insert(QStringLiteral("DISPLAY"), m_display);
    if (::geteuid() == 0) base.insert(QString::fromLatin1(kBrowserSandboxVariable), QStringLiteral("1"));
    return base;
}

}  // namespace qm::test
