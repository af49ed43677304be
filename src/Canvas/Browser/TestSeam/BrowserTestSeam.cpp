#include "Canvas/Browser/TestSeam/BrowserTestSeam.h"

#ifdef QM_BROWSER_TEST_SEAM

#include <vector>

#include <QStringList>

#include "Canvas/Browser/TestSeam/FixtureHostResolver.h"
#include "Canvas/Browser/TestSeam/LoopbackUpstreamConnector.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcBrowserTestSeam, "BrowserAutomation")

namespace qm {

namespace {

struct SeamEntry {
    QString left;
    QString right;
};

// "left=right" entries split on ";"; empty entries (a trailing ";") are skipped.
std::expected<QList<SeamEntry>, BrowserTestSeamError> seamEntries(const QString& text) {
    QList<SeamEntry> entries;
    for (const QString& raw : text.split(u';', Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) continue;
        const qsizetype equals = entry.indexOf(u'=');
        const QString left = entry.left(equals).trimmed();
        const QString right = entry.mid(equals + 1).trimmed();
        if (equals < 0 || left.isEmpty() || right.isEmpty())
            return std::unexpected(BrowserTestSeamError{BrowserTestSeamError::Kind::malformedEntry, entry});
        entries.append({left, right});
    }
    return entries;
}

// Only "127.0.0.1:<port>": any other host, loopback or not, is refused.
std::expected<quint16, BrowserTestSeamError> loopbackPort(const QString& target, const QString& entry) {
    static const QString kSeamLoopbackPrefix = QStringLiteral("127.0.0.1:");
    if (target == kSeamLoopbackPrefix.chopped(1))
        return std::unexpected(BrowserTestSeamError{BrowserTestSeamError::Kind::badPort, entry});
    if (!target.startsWith(kSeamLoopbackPrefix))
        return std::unexpected(BrowserTestSeamError{BrowserTestSeamError::Kind::upstreamNotLoopback, entry});
    const QString digits = target.mid(kSeamLoopbackPrefix.size());
    bool numeric = !digits.isEmpty() && digits.size() <= 5;
    for (const QChar c : digits) numeric = numeric && c >= u'0' && c <= u'9';
    const uint port = numeric ? digits.toUInt() : 0;
    if (port == 0 || port > 65535)
        return std::unexpected(BrowserTestSeamError{BrowserTestSeamError::Kind::badPort, entry});
    return static_cast<quint16>(port);
}

}  // namespace

QString describe(const BrowserTestSeamError& error) {
    switch (error.kind) {
    case BrowserTestSeamError::Kind::malformedEntry:
        return QStringLiteral("The browser test entry \"%1\" is not of the form name=value.").arg(error.entry);
    case BrowserTestSeamError::Kind::notNumericAddress:
        return QStringLiteral("The browser test entry \"%1\" names an address that is not numeric.").arg(error.entry);
    case BrowserTestSeamError::Kind::upstreamNotLoopback:
        return QStringLiteral("The browser test upstream \"%1\" does not lead to 127.0.0.1.").arg(error.entry);
    case BrowserTestSeamError::Kind::badPort:
        return QStringLiteral("The browser test upstream \"%1\" has no valid port.").arg(error.entry);
    }
    return {};
}

std::expected<std::unique_ptr<FixtureHostResolver>, BrowserTestSeamError> parseBrowserTestHosts(const QString& text) {
    const std::expected<QList<SeamEntry>, BrowserTestSeamError> entries = seamEntries(text);
    if (!entries) return std::unexpected(entries.error());
    auto resolver = std::make_unique<FixtureHostResolver>();
    for (const auto& [host, answers] : *entries) {
        if (answers == u"silent") {
            resolver->setSilent(host);
            continue;
        }
        QStringList addresses;
        for (const QString& address : answers.split(u',')) addresses.append(address.trimmed());
        if (!resolver->add(host, addresses))
            return std::unexpected(
                BrowserTestSeamError{BrowserTestSeamError::Kind::notNumericAddress, host + u'=' + answers});
    }
    return resolver;
}

std::expected<std::unique_ptr<LoopbackUpstreamConnector>, BrowserTestSeamError> parseBrowserTestUpstreams(
    const QString& text) {
    const std::expected<QList<SeamEntry>, BrowserTestSeamError> entries = seamEntries(text);
    if (!entries) return std::unexpected(entries.error());
    auto connector = std::make_unique<LoopbackUpstreamConnector>();
    for (const auto& [address, target] : *entries) {
        const QString entry = address + u'=' + target;
        const std::expected<quint16, BrowserTestSeamError> port = loopbackPort(target, entry);
        if (!port) return std::unexpected(port.error());
        if (address == u"*")
            connector->setDefaultPort(*port);
        else if (!connector->route(address, *port))
            return std::unexpected(BrowserTestSeamError{BrowserTestSeamError::Kind::notNumericAddress, entry});
    }
    return connector;
}

bool installBrowserTestSeamFromEnvironment() {
    const QString upstreamsText = qEnvironmentVariable(browserTestUpstreamsVariable);
    const QString hostsText = qEnvironmentVariable(browserTestHostsVariable);
    if (upstreamsText.isEmpty()) {
        if (!hostsText.isEmpty())
            qCWarning(lcBrowserTestSeam, "event=browser_test_seam_refused reason=hosts_without_upstreams");
        return false;
    }
    auto connector = parseBrowserTestUpstreams(upstreamsText);
    if (!connector) {
        qCWarning(lcBrowserTestSeam, "event=browser_test_seam_refused reason=%s",
                  qUtf8Printable(describe(connector.error())));
        return false;
    }
    std::expected<std::unique_ptr<FixtureHostResolver>, BrowserTestSeamError> resolver;
    if (!hostsText.isEmpty()) {
        resolver = parseBrowserTestHosts(hostsText);
        if (!resolver) {
            qCWarning(lcBrowserTestSeam, "event=browser_test_seam_refused reason=%s",
                      qUtf8Printable(describe(resolver.error())));
            return false;
        }
    }
    // Kept for the rest of the process: the proxy and the policy may still hold an earlier
    // one while another is installed.
    static std::vector<std::shared_ptr<void>> seamKept;
    std::shared_ptr<LoopbackUpstreamConnector> installedConnector = std::move(*connector);
    seamKept.push_back(installedConnector);
    UpstreamConnector::install(installedConnector.get());
    std::shared_ptr<FixtureHostResolver> installedResolver;
    if (resolver && *resolver) {
        installedResolver = std::move(*resolver);
        seamKept.push_back(installedResolver);
        HostResolver::install(installedResolver.get());
    } else {
        HostResolver::install(nullptr);
    }
    qCInfo(lcBrowserTestSeam, "event=browser_test_seam_installed upstreams=loopback hosts=%s",
           installedResolver ? "fixture" : "system");
    return true;
}

}  // namespace qm

#endif
