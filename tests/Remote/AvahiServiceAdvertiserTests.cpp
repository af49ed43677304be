#include <gtest/gtest.h>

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
    advertiser.advertise(QStringLiteral("Studio"), kType, listener.serverPort());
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

}  // namespace
}  // namespace qm::avahiadvertisertests
