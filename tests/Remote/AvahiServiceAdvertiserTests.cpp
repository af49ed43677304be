#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <QTcpServer>

#include "Platform/Linux/AvahiServiceAdvertiser.h"
#include "Remote/PrivateAvahi.h"

namespace qm::avahiadvertisertests {
namespace {

const QString kType = QStringLiteral("_quillmere-remote._tcp");

TEST(RemoteAvahiTest, AnAnnouncedServiceIsFoundOnLoopbackWithItsPortUntilWithdrawn) {
    if (auto missing = test::PrivateAvahi::missing()) GTEST_FAIL() << qPrintable(*missing);
    if (auto reason = test::PrivateAvahi::unavailableReason()) GTEST_SKIP() << qPrintable(*reason);
    test::PrivateAvahi avahi;
    QString error;
    ASSERT_TRUE(avahi.start(&error)) << qPrintable(error);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));

    AvahiServiceAdvertiser advertiser;
    advertiser.advertise(QStringLiteral("Studio"), kType, listener.serverPort(), {});
    const QString portField = QLatin1Char(';') + QString::number(listener.serverPort()) + QLatin1Char(';');
    const QStringList found = avahi.browseUntil(kType, [&](const QStringList& entries) {
        return std::any_of(entries.begin(), entries.end(), [&](const QString& e) { return e.endsWith(portField); });
    });
    ASSERT_FALSE(found.isEmpty());
    const QStringList fields = found.first().split(QLatin1Char(';'));
    ASSERT_GE(fields.size(), 9);
    EXPECT_EQ(fields.at(1), QStringLiteral("lo"));
    EXPECT_EQ(fields.at(3), QStringLiteral("Studio"));
    EXPECT_EQ(fields.at(8), QString::number(listener.serverPort()));

    advertiser.withdraw();
    EXPECT_TRUE(avahi.browseUntil(kType, [](const QStringList& entries) { return entries.isEmpty(); }).isEmpty());
}

// What the announcer tells, as it comes from its thread.
class Reports {
public:
    void operator()(bool announced) {
        const std::lock_guard lock(m_mutex);
        m_seen.push_back(announced);
        m_changed.notify_all();
    }
    // Waits for the report `announced`; false when none came within a minute.
    bool waitFor(bool announced) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1),
                                  [&] { return !m_seen.empty() && m_seen.back() == announced; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_seen;
};

// With no daemon the announcer says it cannot announce (the phone section says so), and
// with one serving it announces and says that.
TEST(RemoteAvahiTest, TheAnnouncerSaysWhetherItsAnnouncementIsOut) {
    if (auto missing = test::PrivateAvahi::missing()) GTEST_FAIL() << qPrintable(*missing);
    if (auto reason = test::PrivateAvahi::unavailableReason()) GTEST_SKIP() << qPrintable(*reason);
    test::PrivateAvahi avahi;
    test::PrivateAvahi::useAddress();
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));

    auto reports = std::make_shared<Reports>();
    AvahiServiceAdvertiser advertiser;
    const auto report = [reports](bool announced) { (*reports)(announced); };
    advertiser.advertise(QStringLiteral("Studio"), kType, listener.serverPort(), report);
    EXPECT_TRUE(reports->waitFor(false));

    QString error;
    ASSERT_TRUE(avahi.start(&error)) << qPrintable(error);
    advertiser.advertise(QStringLiteral("Studio"), kType, listener.serverPort(), report);
    EXPECT_TRUE(reports->waitFor(true));
    advertiser.withdraw();
}

}  // namespace
}  // namespace qm::avahiadvertisertests
