#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QTemporaryDir>

#include "Support/CountingListener.h"
#include "Support/HttpsFixture.h"
#include "Support/LoopbackAcceptLoop.h"

namespace qm::test {

class ChromiumTrustStore;
class PrivatePulseServer;

// What this suite's pages can reach, set up once before Chromium starts: the application's
// own proxy, whose resolver and connector are the harness seam. The seam's answers:
//   pub.quillmere-fixture.net, www.google.com, the video site's www host → 198.51.99.7 →
//     the HTTPS fixture
//   priv.quillmere-fixture.net → 10.0.0.5 → `privateNetwork`
//   stall.quillmere-fixture.net → 198.51.99.8 → a listener that accepts and never answers
//   any other address → `elsewhere`
// so no page ever opens a connection beyond this machine's loopback, and the listeners
// behind the addresses that must never be reached count what reached them.
class WebEngineWorld {
public:
    WebEngineWorld();
    ~WebEngineWorld();
    WebEngineWorld(const WebEngineWorld&) = delete;
    WebEngineWorld& operator=(const WebEngineWorld&) = delete;

    // The world of this run; set while `main` holds one.
    static WebEngineWorld& instance();

    // Prepares this process for real web views before its application object: Chromium's
    // sandbox off when it runs as root (said on standard output), the offscreen platform unless
    // one was chosen, a private support folder, then the sound server, the listeners, the trust
    // store and the proxy, and Chromium's flags pointing at that proxy. The reason when any of
    // it could not start.
    std::optional<QString> start();

    // Half a second of a 440 Hz tone, as a WAV file in a data address.
    static QString toneAddress();

    HttpsFixture fixture;
    // A page names it by its loopback address: the proxy must refuse it.
    CountingListener loopbackTarget;
    CountingListener privateNetwork;
    CountingListener elsewhere;
    // Why the sound server did not start; none when it runs.
    std::optional<QString> soundUnavailable;
    std::unique_ptr<PrivatePulseServer> sound;

private:
    QTemporaryDir m_support;
    LoopbackAcceptLoop m_stalling;
    std::unique_ptr<ChromiumTrustStore> m_trust;
};

}  // namespace qm::test
