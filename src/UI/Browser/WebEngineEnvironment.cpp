#include "UI/Browser/WebEngineEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>
#include <QQuickWindow>

#include "Canvas/Browser/Policy/BrowserCardMemoryPolicy.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcWebEngine, "browser-engine")

namespace qm::WebEngineEnvironment {

namespace {

// Port 9 (discard) on loopback: nothing listens there, so a page without its proxy loads nothing.
constexpr quint16 kUnreachableProxyPort = 9;

// Switches of the user's that would take requests around the proxy or back onto UDP.
const QList<QByteArray> kOverriddenSwitches = {
    "--proxy-server",  "--proxy-bypass-list",       "--no-proxy-server",
    "--proxy-pac-url", "--proxy-auto-detect",       "--enable-quic",
    "--disable-quic",  "--origin-to-force-quic-on", "--force-webrtc-ip-handling-policy",
};

QByteArray switchName(const QByteArray& token) {
    const qsizetype equals = token.indexOf('=');
    return equals < 0 ? token : token.left(equals);
}

bool environmentPrepared = false;
std::optional<QString> unavailableReason;
bool flagsSet = false;

void setFlags(std::optional<quint16> proxyPort, Sandbox sandbox) {
    flagsSet = true;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), proxyPort, sandbox));
}

}  // namespace

QByteArray chromiumFlags(const QByteArray& userFlags, std::optional<quint16> proxyPort, Sandbox sandbox) {
    QList<QByteArray> flags;
    bool logLevelSet = false;
    for (const QByteArray& token : userFlags.simplified().split(' ')) {
        if (token.isEmpty()) continue;
        const QByteArray name = switchName(token);
        logLevelSet = logLevelSet || name == "--log-level";
        if (kOverriddenSwitches.contains(name)) continue;
        if (name == "--no-sandbox" && sandbox == Sandbox::on) continue;
        flags.append(token);
    }
    const quint16 port = proxyPort.value_or(kUnreachableProxyPort);
    flags.append("--proxy-server=http://127.0.0.1:" + QByteArray::number(port));
    flags.append("--proxy-bypass-list=<-loopback>");
    flags.append("--disable-quic");
    flags.append("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    // The engine's own lines would fill the terminal the application was started from; only
    // its fatal ones are printed unless the user asks for more.
    if (!logLevelSet) flags.append("--log-level=3");
    return flags.join(' ');
}

Sandbox sandboxFor(bool runsAsRoot, bool offRequested) {
    return runsAsRoot && offRequested ? Sandbox::offForTestsAsRoot : Sandbox::on;
}

std::optional<QString> pagesUnavailableReason(bool runsAsRoot, Sandbox sandbox, std::optional<qint64> ceiling) {
    if (runsAsRoot && sandbox == Sandbox::on)
        return QStringLiteral(
            "Web pages can't open while Quillmere runs as root: the browser's sandbox doesn't "
            "start for the root user. Start Quillmere as your own user to browse.");
    if (!BrowserCardMemoryPolicy::roomForPages({ceiling, 0}))
        return QStringLiteral(
                   "Web pages can't open here: this computer limits the memory Quillmere may reserve (ulimit -v) "
                   "to %1 GB, and a page needs %2 GB. Start Quillmere without that limit to browse.")
            .arg(QString::number(double(*ceiling) / double(qint64(1) << 30), 'g', 3))
            .arg(BrowserCardMemoryPolicy::pageProcessAddressSpace >> 30);
    return std::nullopt;
}

std::optional<QString> pagesUnavailableReason() { return unavailableReason; }

bool drawsWithSoftware() {
    // Before the application object Qt answers OpenGL for the graphics API whatever was chosen.
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software") ||
           qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software") ||
           qEnvironmentVariable("QMLSCENE_DEVICE") == QLatin1String("software");
}

void prepareGraphics() {
    // A shared context made now would load the OpenGL driver into every software launch.
    if (drawsWithSoftware()) return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    using Api = QSGRendererInterface::GraphicsApi;
    const Api api = QQuickWindow::graphicsApi();
    if (api != Api::OpenGL && api != Api::Vulkan) QQuickWindow::setGraphicsApi(Api::OpenGL);
}

void prepare(std::optional<quint16> proxyPort) {
    if (environmentPrepared) return;
    environmentPrepared = true;
    const bool offRequested = qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX") == QLatin1String("1");
    const Sandbox sandbox = sandboxFor(geteuid() == 0, offRequested);
    const std::optional<qint64> ceiling = BrowserCardMemoryPolicy::current().ceiling;
    unavailableReason = pagesUnavailableReason(geteuid() == 0, sandbox, ceiling);
    if (!BrowserCardMemoryPolicy::roomForPages({ceiling, 0}))
        qCWarning(lcWebEngine, "event=address_space_ceiling pages=unavailable ceiling_mb=%lld", qint64(*ceiling >> 20));
    if (sandbox == Sandbox::on) {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        if (geteuid() == 0) qCWarning(lcWebEngine, "event=sandbox_as_root pages=unavailable");
    } else {
        qCWarning(lcWebEngine, "event=sandbox_off reason=root_test_run");
    }
    setFlags(proxyPort, sandbox);
    // The engine's start-up report is for debugging it; rules of the user's own still override.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    qCInfo(lcWebEngine, "event=environment proxy=%s", proxyPort ? "pinned" : "unreachable");
    prepareGraphics();
}

bool isPrepared() { return environmentPrepared; }

void setFlagsIfUnset() {
    if (flagsSet) return;
    // Chromium reads its flags when the first profile starts it: never without the proxy.
    qCWarning(lcWebEngine, "event=profile_before_environment");
    setFlags(std::nullopt, Sandbox::on);
}

}  // namespace qm::WebEngineEnvironment
