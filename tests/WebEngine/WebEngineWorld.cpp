#include "WebEngine/WebEngineWorld.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include <unistd.h>

#include "Canvas/Browser/Proxy/PinnedBrowserProxy.h"
#include "Canvas/Browser/TestSeam/BrowserTestSeam.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Support/ChromiumTrustStore.h"
#include "UI/Browser/WebEngineEnvironment.h"
#include "Voice/Audio/PrivatePulseServer.h"

namespace qm::test {

namespace {

WebEngineWorld* g_world = nullptr;

// Sockets the stalling listener accepted: held open, unanswered, until the run ends.
struct HeldSockets {
    std::mutex lock;
    std::vector<int> sockets;
    ~HeldSockets() {
        for (int fd : sockets) ::close(fd);
    }
};

HeldSockets& heldSockets() {
    static HeldSockets held;
    return held;
}

QString upstream(const char* address, quint16 port) {
    return QStringLiteral("%1=127.0.0.1:%2").arg(QLatin1String(address)).arg(port);
}

}  // namespace

WebEngineWorld::WebEngineWorld()
    : fixture(QStringList{YouTubePlaybackPolicy::canonicalHost()}), m_stalling([](int fd) {
          HeldSockets& held = heldSockets();
          const std::lock_guard guard(held.lock);
          held.sockets.push_back(fd);
      }) {
    g_world = this;
}

WebEngineWorld::~WebEngineWorld() { g_world = nullptr; }

WebEngineWorld& WebEngineWorld::instance() { return *g_world; }

std::optional<QString> WebEngineWorld::start() {
    // Chromium's sandbox cannot start as root, and CI runs as root.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::printf("Chromium's sandbox is off: running as root\n");
        std::fflush(stdout);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!m_support.isValid()) return QStringLiteral("no private support folder could be made");
    SupportDirectory::setOverride(m_support.path());
    soundUnavailable = PrivatePulseServer::unavailableReason();
    if (!soundUnavailable) {
        sound = std::make_unique<PrivatePulseServer>();
        if (!sound->start({"load-module module-null-sink sink_name=speakers", "set-default-sink speakers"})) {
            soundUnavailable = QStringLiteral("the private sound server did not start: ") + sound->log();
            sound.reset();
        }
    }
    if (!fixture.isListening() || !loopbackTarget.isListening() || !privateNetwork.isListening() ||
        !elsewhere.isListening() || !m_stalling.isListening())
        return QStringLiteral("a loopback listener could not start");
    m_trust = std::make_unique<ChromiumTrustStore>(fixture.caFilePath());
    if (!m_trust->isReady()) return m_trust->error();
    qputenv("HOME", m_trust->homePath().toLocal8Bit());

    const QString hosts = QStringLiteral(
                              "pub.quillmere-fixture.net=198.51.99.7;www.google.com=198.51.99.7;%1=198.51.99.7;"
                              "priv.quillmere-fixture.net=10.0.0.5;stall.quillmere-fixture.net=198.51.99.8")
                              .arg(YouTubePlaybackPolicy::canonicalHost());
    qputenv(browserTestHostsVariable, hosts.toLatin1());
    const QStringList upstreams{upstream("198.51.99.7", fixture.port()), upstream("10.0.0.5", privateNetwork.port()),
                                upstream("198.51.99.8", m_stalling.port()), upstream("*", elsewhere.port())};
    qputenv(browserTestUpstreamsVariable, upstreams.join(u';').toLatin1());
    if (!installBrowserTestSeamFromEnvironment()) return QStringLiteral("the browser seam was not installed");
    PinnedBrowserProxy* proxy = PinnedBrowserProxy::shared();
    if (!proxy) return QStringLiteral("the browser proxy could not listen on loopback");
    WebEngineEnvironment::prepare(proxy->endpoint().port);
    return std::nullopt;
}

QString WebEngineWorld::toneAddress() {
    constexpr int rate = 8000;
    constexpr int samples = rate / 2;
    QByteArray pcm;
    for (int i = 0; i < samples; ++i) {
        const auto sample = qint16(std::lround(12000 * std::sin(2 * std::numbers::pi * 440 * i / rate)));
        pcm.append(char(sample & 0xFF)).append(char((sample >> 8) & 0xFF));
    }
    const auto le32 = [](quint32 value) {
        const char bytes[] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                              char((value >> 24) & 0xFF)};
        return QByteArray(bytes, 4);
    };
    const QByteArray wav = "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + QByteArray("\x01\x00\x01\x00", 4) +
                           le32(rate) + le32(rate * 2) + QByteArray("\x02\x00\x10\x00", 4) + "data" + le32(pcm.size()) +
                           pcm;
    return QStringLiteral("data:audio/wav;base64,") + QString::fromLatin1(wav.toBase64());
}

}  // namespace qm::test
