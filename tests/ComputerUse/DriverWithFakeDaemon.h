#pragma once

// The real driver over the fake control daemon and the test's simulated desktop, on a
// manual clock: the daemon the driver starts is the fake control daemon program, relaying
// to an in-process daemon over `m_desktop`. Main thread.
#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "ComputerUse/Runtime/ComputerUseDriverSupport.h"
#include "Support/FakeCuaDaemon.h"

namespace qm::test {

class DriverWithFakeDaemonTest : public ::testing::Test {
protected:
    // `socketsTemplate` is a QTemporaryDir template short enough for socket paths.
    explicit DriverWithFakeDaemonTest(QString socketsTemplate) : m_sockets(socketsTemplate) {}

    void SetUp() override {
        ASSERT_TRUE(m_sockets.isValid());
        m_desktop = std::make_shared<SimulatedDesktop>(m_sockets.path());
        populate(*m_desktop);
        m_permissions->accessibilityTrusted = true;
        m_permissions->screenCaptureAllowed = true;
        m_daemon = std::make_unique<FakeCuaDaemon>(
            FakeCuaDaemon::Options{m_sockets.filePath("world.sock"), m_desktop, std::nullopt, {}});
        ASSERT_TRUE(m_daemon->isListening()) << m_daemon->failure().toStdString();
        qputenv("QM_FAKE_CUA_RELAY", m_daemon->socketPath().toUtf8());
        ComputerUseDriverServices services = m_bench.services();
        services.desktop = SimulatedDesktop::services(m_desktop);
        services.permissions = m_permissions;
        services.ownAppId = QStringLiteral("com.quillmere.app");
        if (auto bridge = hostAX()) services.hostAX = std::move(bridge);
        m_driver = std::make_unique<ComputerUseDriver>(std::move(services));
    }
    void TearDown() override {
        if (m_driver) m_driver->stop();
        qunsetenv("QM_FAKE_CUA_RELAY");
    }

    // What the desktop holds before the daemon starts.
    virtual void populate(SimulatedDesktop&) {}
    // The in-process executor the driver acts through; none keeps the driver's own.
    virtual std::shared_ptr<ComputerControl::HostAXBridge> hostAX() const { return nullptr; }

    // Waits for `done`, moving the clock on by `step` only while no daemon is being waited
    // for, so that no readiness wait runs out on a slow launch.
    bool waitMovingClock(const std::function<bool()>& done, std::chrono::milliseconds step) {
        return waitUntil(
            [&] {
                if (done()) return true;
                const auto socket = m_driver->activeSocketPath();
                if (!socket || QFileInfo::exists(*socket)) m_bench.clock().advance(step);
                return done();
            },
            std::chrono::seconds(60));
    }

    QTemporaryDir m_sockets;
    DriverBench m_bench;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::shared_ptr<SimulatedSystemPermissions> m_permissions = std::make_shared<SimulatedSystemPermissions>();
    std::unique_ptr<FakeCuaDaemon> m_daemon;
    std::unique_ptr<ComputerUseDriver> m_driver;
};

}  // namespace qm::test
