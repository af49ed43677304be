#include <gtest/gtest.h>

#include <memory>

#include <QRegularExpression>
#include <QScopeGuard>

#include "Core/AppShell/Keychain.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/FakeServiceServer.h"
#include "Core/Stores/MakerService.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"

namespace qm::analyticstests {
namespace {

TEST(AnalyticsHash, IsLowerCaseHexSHA256) {
    EXPECT_EQ(Analytics::hash(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Analytics::machineIdHashFor(std::nullopt), QStringLiteral("unknown"));
    // SHA-256 of the salt "quillmere-machine-salt-" and the id.
    EXPECT_EQ(Analytics::machineIdHashFor(QStringLiteral("id")),
              QStringLiteral("48780d249b086789bd2c73da510e63814d6bcde2622b437f95d83e7e4d99193d"));
    const QString id = Analytics::machineIDHash();
    EXPECT_TRUE(id == QStringLiteral("unknown") ||
                QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(id).hasMatch())
        << id.toStdString();
    EXPECT_EQ(Analytics::machineIDHash(), id);
}

TEST(MakerServiceEndpoint, OnlyHttpsOrLoopbackWhenAllowed) {
    InMemoryUserDefaults defaults;
    const QString path = QStringLiteral("/api/events");
    struct Case {
        const char* base;
        bool allowLoopback;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"https://telemetry.example/", false, "https://telemetry.example/api/events"},
        {"https://telemetry.example/base", false, "https://telemetry.example/base/api/events"},
        {"http://telemetry.example", true, nullptr},
        {"http://127.0.0.1:8080", false, nullptr},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080/api/events"},
        {"https://user:pw@telemetry.example", false, nullptr},
        {"ftp://telemetry.example", true, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        defaults.set(QLatin1String(MakerService::kBaseURLKey), QString::fromLatin1(c.base));
        const auto url = MakerService::endpoint(&defaults, path, c.allowLoopback);
        if (c.expected == nullptr) {
            EXPECT_FALSE(url.has_value());
        } else {
            ASSERT_TRUE(url.has_value());
            EXPECT_EQ(url->toString(), QString::fromLatin1(c.expected));
        }
    }
    defaults.removeObject(QLatin1String(MakerService::kBaseURLKey));
    EXPECT_FALSE(MakerService::endpoint(&defaults, path, true).has_value());
}

class AnalyticsTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults->set(QLatin1String(MakerService::kOptOutKey), false);
        defaults->set(QLatin1String(MakerService::kBaseURLKey), server.baseURL());
        Keychain::write(*secrets, QStringLiteral("install-token"),
                        QLatin1String(MakerService::kInstallationTokenAccount));
        Analytics::configure({defaults, secrets, false});
    }
    void TearDown() override {
        // Answered requests end their tasks; none may outlive the test.
        EXPECT_TRUE(test::waitUntil([] { return MakerService::requestsInFlight() == 0; }));
        Analytics::configure({});
    }

    // Sends a marker event that must arrive; everything tracked before it
    // that was going to be sent would have been sent first.
    std::vector<test::FakeServiceServer::Request> sentBeforeMarker() {
        defaults->set(QLatin1String(MakerService::kOptOutKey), false);
        Keychain::write(*secrets, QStringLiteral("install-token"),
                        QLatin1String(MakerService::kInstallationTokenAccount));
        Analytics::track(QStringLiteral("marker"));
        EXPECT_TRUE(test::waitUntil([&] {
            for (const auto& r : server.requests())
                if (r.json().value(QStringLiteral("type")).toString() == QStringLiteral("marker")) return true;
            return false;
        }));
        std::vector<test::FakeServiceServer::Request> others;
        for (const auto& r : server.requests())
            if (r.json().value(QStringLiteral("type")).toString() != QStringLiteral("marker")) others.push_back(r);
        return others;
    }

    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeServiceServer server{identity};
    test::ScopedTrust trust{identity.certificate};
};

TEST_F(AnalyticsTrackTest, SendsEventsWithTheirFixedBody) {
    Analytics::track(QStringLiteral("voice_session"), {{QStringLiteral("toolName"), QStringLiteral("open_app")},
                                                       {QStringLiteral("secret"), QStringLiteral("x")}});
    Analytics::track(QStringLiteral("voice_session"));
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 2; }));

    const QRegularExpression lowerUuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QStringList eventIDs;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.path, "/api/events");
        EXPECT_EQ(request.headers.value("authorization"), "Bearer install-token");
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        const QJsonObject body = request.json();
        EXPECT_EQ(body.value(QStringLiteral("type")).toString(), QStringLiteral("voice_session"));
        EXPECT_EQ(body.value(QStringLiteral("machineIDHash")).toString(), Analytics::machineIDHash());
        EXPECT_FALSE(body.value(QStringLiteral("appVersion")).toString().isEmpty());
        EXPECT_TRUE(lowerUuid.match(body.value(QStringLiteral("eventID")).toString()).hasMatch());
        EXPECT_FALSE(body.contains(QStringLiteral("secret")));
        eventIDs.append(body.value(QStringLiteral("eventID")).toString());
    }
    EXPECT_NE(eventIDs[0], eventIDs[1]);
    const int withTool = server.requests()[0].json().contains(QStringLiteral("toolName")) ? 0 : 1;
    EXPECT_EQ(server.requests()[withTool].json().value(QStringLiteral("toolName")).toString(),
              QStringLiteral("open_app"));
    EXPECT_EQ(server.requests()[withTool].json().size(), 5);
    EXPECT_EQ(server.requests()[1 - withTool].json().size(), 4);
}

TEST_F(AnalyticsTrackTest, SendsNothingWithoutConsentOrToken) {
    defaults->removeObject(QLatin1String(MakerService::kOptOutKey));
    Analytics::track(QStringLiteral("absent_opt_out"));
    defaults->set(QLatin1String(MakerService::kOptOutKey), true);
    Analytics::track(QStringLiteral("opted_out"));
    defaults->set(QLatin1String(MakerService::kOptOutKey), false);
    Keychain::write(*secrets, QString(), QLatin1String(MakerService::kInstallationTokenAccount));
    Analytics::track(QStringLiteral("empty_token"));
    secrets->remove(QLatin1String(Keychain::kService), QLatin1String(MakerService::kInstallationTokenAccount));
    Analytics::track(QStringLiteral("no_token"));
    EXPECT_TRUE(sentBeforeMarker().empty());
}

}  // namespace
}  // namespace qm::analyticstests
