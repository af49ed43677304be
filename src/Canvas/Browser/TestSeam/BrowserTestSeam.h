#pragma once

#ifdef QM_BROWSER_TEST_SEAM

#include <expected>
#include <memory>

#include <QString>

namespace qm {

class FixtureHostResolver;
class LoopbackUpstreamConnector;

// The harness environment that points the canvas browser at a test's own listeners:
//   QUILLMERE_HARNESS_BROWSER_HOSTS     "name=address[,address];name=silent;..."
//   QUILLMERE_HARNESS_BROWSER_UPSTREAMS "address=127.0.0.1:port;*=127.0.0.1:port;..."
// Read only in a deterministic harness run of a build with tests.
inline constexpr char browserTestHostsVariable[] = "QUILLMERE_HARNESS_BROWSER_HOSTS";
inline constexpr char browserTestUpstreamsVariable[] = "QUILLMERE_HARNESS_BROWSER_UPSTREAMS";

struct BrowserTestSeamError {
    enum class Kind {
        malformedEntry,       // not "left=right", or an empty side
        notNumericAddress,    // an address that is no numeric IPv4 or IPv6 address
        upstreamNotLoopback,  // an upstream anywhere but 127.0.0.1
        badPort,              // no port, or one outside 1 to 65535
    };
    Kind kind;
    QString entry;
};
QString describe(const BrowserTestSeamError& error);

std::expected<std::unique_ptr<FixtureHostResolver>, BrowserTestSeamError> parseBrowserTestHosts(const QString& text);
std::expected<std::unique_ptr<LoopbackUpstreamConnector>, BrowserTestSeamError> parseBrowserTestUpstreams(
    const QString& text);

// Installs the upstreams, then the hosts, from the environment for the rest of the process,
// and logs what it did. The hosts go in only beside upstreams: fixture answers with real
// sockets would send a test's traffic to whoever holds those addresses. False when nothing
// was installed.
bool installBrowserTestSeamFromEnvironment();

}  // namespace qm

#endif
