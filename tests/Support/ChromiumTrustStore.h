#pragma once

#include <optional>

#include <QString>
#include <QTemporaryDir>

namespace qm::test {

// A private home folder whose NSS database ($HOME/.pki/nssdb) trusts one certificate
// authority for servers, so Chromium started with HOME there accepts the test's pages with no
// certificate error. Needs certutil (libnss3-tools); without it `isReady` is false and
// `error` says so. A folder of the store's own goes when the store does.
class ChromiumTrustStore {
public:
    static constexpr char authorityNickname[] = "quillmere-test-ca";

    // The database in `home` when one is given, else in a folder of the store's own.
    explicit ChromiumTrustStore(const QString& caPemPath, const QString& home = {});

    bool isReady() const { return m_error.isEmpty(); }
    // Why the store is not ready; empty when it is.
    QString error() const { return m_error; }
    QString homePath() const { return m_home; }
    QString databasePath() const;

    // Runs certutil on the database (as "-d sql:<database>" after `arguments`); its output,
    // or the failure in `error` when it did not run or exited non-zero.
    QString certutil(const QStringList& arguments, QString* error = nullptr) const;

private:
    std::optional<QTemporaryDir> m_ownHome;
    QString m_home;
    QString m_error;
};

}  // namespace qm::test
