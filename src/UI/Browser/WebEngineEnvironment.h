#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace qm::WebEngineEnvironment {

// Where Chromium's sandbox stands for this process.
enum class Sandbox { on, offForTestsAsRoot };

// Chromium's flags: the user's own, less those that would undo ours, then ours. Every
// request goes through the loopback proxy on `proxyPort` (loopback included, which Chromium
// would otherwise reach directly); without a port, through 127.0.0.1:9, where nothing
// listens, so nothing loads. QUIC and WebRTC's unproxied UDP are off.
QByteArray chromiumFlags(const QByteArray& userFlags, std::optional<quint16> proxyPort, Sandbox sandbox);

// The sandbox stays on unless the process runs as root and asked for it to be off
// (QTWEBENGINE_DISABLE_SANDBOX=1, as the tests do).
Sandbox sandboxFor(bool runsAsRoot, bool offRequested);

// Before the application object and the first profile: the flags, the sandbox and the
// graphics the engine needs. The proxy must already listen on `proxyPort`. Once.
void prepare(std::optional<quint16> proxyPort);
// Before the application object: a page shows in a Qt Quick window only through OpenGL
// contexts shared from the start, so on Qt Quick's default renderer every window shares one.
// Nothing for the software renderer.
void prepareGraphics();
// Qt Quick draws with its software renderer, chosen in code or by the environment.
bool drawsWithSoftware();
bool isPrepared();

// Why no page can run in this process, for the cards to say; none when pages can.
// Chromium refuses to start its sandbox as root and would end the whole process with it;
// so it does after a page's process, which takes the process's ceiling on address space
// (`ceiling`), found too little room to start.
std::optional<QString> pagesUnavailableReason(bool runsAsRoot, Sandbox sandbox, std::optional<qint64> ceiling);
// This process's, as `prepare` found it; none before it ran.
std::optional<QString> pagesUnavailableReason();

// Chromium's flags for a profile about to start it, should `prepare` not have run: its
// pages then reach nothing.
void setFlagsIfUnset();

}  // namespace qm::WebEngineEnvironment
