#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "Support/ChromiumTrustStore.h"

namespace qm::test {

// What a test with a real web engine needs, set on this process while it lives: a private
// Xvfb display (DISPLAY), a home folder whose NSS database trusts the fixture's authority
// (HOME), and, when the test runs as root, Chromium's sandbox off. Create it before the first
// web engine starts: Chromium reads these once. The previous values come back after.
class BrowserTestEnvironment {
public:
    explicit BrowserTestEnvironment(const QString& caPemPath);
    ~BrowserTestEnvironment();
    BrowserTestEnvironment(const BrowserTestEnvironment&) = delete;
    BrowserTestEnvironment& operator=(const BrowserTestEnvironment&) = delete;

    bool isReady() const { return m_error.isEmpty(); }
    // What is missing (Xvfb, certutil) or failed; empty when ready.
    QString error() const { return m_error; }
    QString display() const { return m_display; }
    QString homePath() const { return m_trust.homePath(); }

    // `base` with this environment's variables, for a child process such as the application.
    QProcessEnvironment processEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    bool startDisplay();
    void set(const char* name, const QByteArray& value);

    ChromiumTrustStore m_trust;
    QProcess m_xvfb;
    QString m_display;
    QString m_error;
    QList<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

}  // namespace qm::test
