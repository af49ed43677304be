#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

#include "Core/AppShell/Keychain.h"
#include "Core/Stores/FakeServiceServer.h"
#include "Core/Stores/MakerService.h"
#include "Core/Stores/TelemetryStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"

namespace qm::telemetrystoretests {
namespace {

using namespace std::chrono_literals;
using TelemetryOutcome = TelemetryStore::Outcome;

QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(TelemetryClassification, OutcomesAndReasons) {
    struct Case {
        const char* result;
        TelemetryOutcome outcome;
        std::optional<QString> reason;
    } cases[] = {
        {"{}", TelemetryOutcome::ok, std::nullopt},
        {R"({"status":"succeeded"})", TelemetryOutcome::pending, std::nullopt},
        {R"({"status":"succeeded","verified":true})", TelemetryOutcome::ok, std::nullopt},
        {R"({"status":"OK","verified":1})", TelemetryOutcome::pending, std::nullopt},
        {R"({"status":"ok","verified":false})", TelemetryOutcome::pending, std::nullopt},
        {R"({"status":"Uncertain"})", TelemetryOutcome::pending, std::nullopt},
        {R"({"status":"cancelled"})", TelemetryOutcome::denied, std::nullopt},
        {R"({"status":"needs_user"})", TelemetryOutcome::ok, std::nullopt},
        {R"({"status":7})", TelemetryOutcome::ok, std::nullopt},
        {R"({"status":"failed"})", TelemetryOutcome::failed, QStringLiteral("reported")},
        {R"({"error":"The user DID NOT APPROVE this"})", TelemetryOutcome::denied, std::nullopt},
        {R"({"error":"Accessibility access is off"})", TelemetryOutcome::failed, QStringLiteral("permission")},
        {R"({"error":"Model discovery timed out. Please retry."})", TelemetryOutcome::failed,
         QStringLiteral("timeout")},
        {R"({"error":"Safari isn't running"})", TelemetryOutcome::failed, QStringLiteral("notfound")},
        {R"({"error":"The page refused the click"})", TelemetryOutcome::failed, QStringLiteral("rejected")},
        {R"({"error":"Something odd"})", TelemetryOutcome::failed, QStringLiteral("other")},
        {R"({"error":"","status":"ok","verified":true})", TelemetryOutcome::failed, QStringLiteral("other")},
        {R"({"error":42,"status":"denied"})", TelemetryOutcome::denied, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const auto classification = TelemetryStore::classify(json(c.result));
        EXPECT_EQ(classification.outcome, c.outcome);
        EXPECT_EQ(classification.reason, c.reason);
    }
}

TEST(TelemetryClassification, LatencyBuckets) {
    const std::pair<qint64, const char*> cases[] = {
        {-5, "<0.1s"}, {99, "<0.1s"}, {100, "<0.5s"}, {499, "<0.5s"}, {500, "<2s"}, {1999, "<2s"}, {2000, ">=2s"},
    };
    for (const auto& [ms, bucket] : cases) EXPECT_EQ(TelemetryStore::latencyBucket(ms), QLatin1String(bucket)) << ms;
}

TEST(TelemetryPayload, SendsTheEightyMostCalledTools) {
    TelemetryStore::DayCounters tools;
    for (int i = 0; i < 81; ++i) tools[QStringLiteral("tool%1").arg(i)].n = i + 1;  // tool0 is the least called
    const QJsonObject body =
        TelemetryStore::payload(QStringLiteral("2026-01-01"), tools, QStringLiteral("1.2"), QStringLiteral("12"));
    const QJsonObject sent = body.value(QStringLiteral("tools")).toObject();
    EXPECT_EQ(sent.size(), 80);
    EXPECT_FALSE(sent.contains(QStringLiteral("tool0")));
    EXPECT_TRUE(sent.contains(QStringLiteral("tool80")));
    EXPECT_EQ(body.value(QStringLiteral("day")).toString(), QStringLiteral("2026-01-01"));
    EXPECT_EQ(body.value(QStringLiteral("machineIDHash")).toString(), Analytics::machineIDHash());
    const QJsonObject counters = sent.value(QStringLiteral("tool80")).toObject();
    for (const char* member : {"n", "ok", "fail", "pending", "denied", "reasons", "lat"})
        EXPECT_TRUE(counters.contains(QLatin1String(member))) << member;
}

class TelemetryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults->set(QLatin1String(MakerService::kOptOutKey), false);
        defaults->set(QLatin1String(MakerService::kBaseURLKey), server.baseURL());
        ASSERT_TRUE(Keychain::write(*secrets, QStringLiteral("token-123"),
                                    QLatin1String(MakerService::kInstallationTokenAccount)));
    }

    std::unique_ptr<TelemetryStore> makeStore(bool allowLoopbackHttp = false) {
        return std::make_unique<TelemetryStore>(clock, Analytics::Services{defaults, secrets, allowLoopbackHttp});
    }

    // A store holding one finished day (2026-01-01) and today.
    std::unique_ptr<TelemetryStore> makeStoreWithFinishedDay(bool allowLoopbackHttp = false) {
        auto store = makeStore(allowLoopbackHttp);
        clock.setNow(QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));
        store->record(QStringLiteral("open_app"), {}, 10);
        clock.setNow(QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC));
        store->record(QStringLiteral("click_element"), {}, 10);
        return store;
    }

    // Flushes once and waits for the one upload attempt; its `delivered`.
    static bool flushOnce(TelemetryStore& store) {
        std::optional<bool> delivered;
        const auto connection = QObject::connect(&store, &TelemetryStore::dayUploadFinished,
                                                 [&](const QString&, bool ok) { delivered = ok; });
        store.flushPendingDays();
        EXPECT_TRUE(test::waitUntil([&] { return delivered.has_value(); }));
        QObject::disconnect(connection);
        return delivered.value_or(false);
    }

    // Noon on 2026-01-02 UTC: "yesterday" is 2026-01-01.
    ManualClock clock{QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC)};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeServiceServer server{identity};
    test::ScopedTrust trust{identity.certificate};
};

TEST_F(TelemetryStoreTest, CountsOnlyWhenAllowedButAlwaysCallsTheHook) {
    defaults->removeObject(QLatin1String(MakerService::kOptOutKey));
    auto store = makeStore();
    int hookCalls = 0;
    QObject::connect(store.get(), &TelemetryStore::resultRecorded, [&](const QJsonObject&) { ++hookCalls; });
    store->record(QStringLiteral("open_app"), {}, 10);
    defaults->set(QLatin1String(MakerService::kOptOutKey), true);
    store->record(QStringLiteral("open_app"), {}, 10);
    EXPECT_EQ(hookCalls, 2);
    EXPECT_TRUE(store->days().isEmpty());
    EXPECT_FALSE(defaults->contains(QLatin1String(TelemetryStore::defaultsKey)));

    defaults->set(QLatin1String(MakerService::kOptOutKey), false);
    store->record(QStringLiteral("open_app"), json(R"({"error":"Timed out"})"), 2500);
    store->record(QStringLiteral("open_app"), json(R"({"status":"succeeded","verified":true})"), 50);
    EXPECT_EQ(hookCalls, 4);
    const auto counters = store->days().value(QStringLiteral("2026-01-02")).value(QStringLiteral("open_app"));
    EXPECT_EQ(counters.n, 2);
    EXPECT_EQ(counters.ok, 1);
    EXPECT_EQ(counters.fail, 1);
    EXPECT_EQ(counters.reasons.value(QStringLiteral("timeout")), 1);
    EXPECT_EQ(counters.lat.value(QStringLiteral(">=2s")), 1);
    EXPECT_EQ(counters.lat.value(QStringLiteral("<0.1s")), 1);

    // The stored form reads back whole.
    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->days(), store->days());
}

TEST_F(TelemetryStoreTest, StoredValueMissingAMemberStartsEmpty) {
    defaults->set(QLatin1String(TelemetryStore::defaultsKey),
                  QByteArray(R"({"2026-01-01":{"t":{"n":1,"ok":1,"fail":0,"pending":0,"denied":0,"reasons":{}}}})"));
    EXPECT_TRUE(makeStore()->days().isEmpty());
}

TEST_F(TelemetryStoreTest, StoreMadeBeforeConfigurationKeepsUnsentDays) {
    makeStore()->record(QStringLiteral("open_app"), {}, 10);  // stored under 2026-01-02
    Analytics::configure({});
    TelemetryStore store;
    Analytics::configure({defaults, secrets, true});
    auto reset = qScopeGuard([] { Analytics::configure({}); });
    store.record(QStringLiteral("click_element"), {}, 10);
    EXPECT_TRUE(store.days().value(QStringLiteral("2026-01-02")).contains(QStringLiteral("open_app")));
    EXPECT_TRUE(makeStore()->days().value(QStringLiteral("2026-01-02")).contains(QStringLiteral("open_app")));
}

TEST_F(TelemetryStoreTest, UploadsFinishedDaysOverHttpsAndRemovesThemOnlyOnSuccess) {
    auto store = makeStoreWithFinishedDay();

    int finished = 0;
    QObject::connect(store.get(), &TelemetryStore::dayUploadFinished, [&] { ++finished; });

    server.setStatus(503);
    store->start();
    ASSERT_TRUE(test::waitUntil([&] { return finished == 1; }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(store->days().contains(QStringLiteral("2026-01-01")));

    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/telemetry");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer token-123");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject body = request.json();
    EXPECT_EQ(body.value(QStringLiteral("day")).toString(), QStringLiteral("2026-01-01"));
    EXPECT_TRUE(body.value(QStringLiteral("tools")).toObject().contains(QStringLiteral("open_app")));
    EXPECT_FALSE(body.value(QStringLiteral("os")).toString().isEmpty());
    EXPECT_FALSE(body.value(QStringLiteral("appVersion")).toString().isEmpty());

    // The hourly flush tries again; this time the service takes it.
    server.setStatus(204);
    clock.advance(3599s);
    EXPECT_EQ(finished, 1);
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return finished == 2; }));
    EXPECT_FALSE(store->days().contains(QStringLiteral("2026-01-01")));
    EXPECT_TRUE(store->days().contains(QStringLiteral("2026-01-02")));  // today is never sent
    EXPECT_FALSE(makeStore()->days().contains(QStringLiteral("2026-01-01")));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TelemetryStoreTest, NothingIsSentWithoutTokenAddressOrConsent) {
    clock.setNow(QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));
    auto store = makeStore();
    store->record(QStringLiteral("open_app"), {}, 10);
    clock.setNow(QDateTime(QDate(2026, 1, 2), QTime(9, 0), Qt::UTC));

    std::vector<bool> results;
    QObject::connect(store.get(), &TelemetryStore::dayUploadFinished,
                     [&](const QString&, bool ok) { results.push_back(ok); });

    Keychain::write(*secrets, QString(), QLatin1String(MakerService::kInstallationTokenAccount));
    store->flushPendingDays();  // empty token
    secrets->remove(QLatin1String(Keychain::kService), QLatin1String(MakerService::kInstallationTokenAccount));
    store->flushPendingDays();  // no token
    Keychain::write(*secrets, QStringLiteral("token-123"), QLatin1String(MakerService::kInstallationTokenAccount));
    defaults->set(QLatin1String(MakerService::kBaseURLKey), QStringLiteral("http://192.0.2.1:9"));
    store->flushPendingDays();  // plain http off loopback
    defaults->removeObject(QLatin1String(MakerService::kBaseURLKey));
    store->flushPendingDays();  // no address
    defaults->set(QLatin1String(MakerService::kOptOutKey), true);
    store->flushPendingDays();  // opted out: not even tried
    EXPECT_EQ(results, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(store->days().contains(QStringLiteral("2026-01-01")));
}

TEST_F(TelemetryStoreTest, PlainHttpGoesOnlyToLoopbackAndOnlyWhenAllowed) {
    test::FakeServiceServer plain;
    defaults->set(QLatin1String(MakerService::kBaseURLKey), plain.baseURL());

    auto refusing = makeStoreWithFinishedDay(false);
    EXPECT_FALSE(flushOnce(*refusing));
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(refusing->days().contains(QStringLiteral("2026-01-01")));

    auto allowing = makeStore(true);
    defaults->set(QLatin1String(MakerService::kBaseURLKey), QStringLiteral("http://192.0.2.1:9"));
    EXPECT_FALSE(flushOnce(*allowing));  // refused before any connection is tried
    EXPECT_TRUE(allowing->days().contains(QStringLiteral("2026-01-01")));

    defaults->set(QLatin1String(MakerService::kBaseURLKey), plain.baseURL());
    EXPECT_TRUE(flushOnce(*allowing));
    EXPECT_EQ(plain.requests().size(), 1u);
    EXPECT_FALSE(allowing->days().contains(QStringLiteral("2026-01-01")));
}

TEST_F(TelemetryStoreTest, ServerWithoutATrustedCertificateGetsNothing) {
    const test::TlsIdentity unknown = test::TlsIdentity::selfSigned();
    const test::TlsIdentity otherName = test::TlsIdentity::selfSigned("DNS:service.example");
    const test::ScopedTrust trustOtherName{otherName.certificate};
    struct Case {
        const char* name;
        const test::TlsIdentity& identity;
    } cases[] = {
        {"self-signed, not trusted", unknown},
        {"trusted, issued for another host", otherName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeServiceServer impostor{c.identity};
        defaults->set(QLatin1String(MakerService::kBaseURLKey), impostor.baseURL());
        auto store = makeStoreWithFinishedDay();
        EXPECT_FALSE(flushOnce(*store));
        EXPECT_GE(impostor.handshakes(), 1);  // the client did reach it
        EXPECT_TRUE(impostor.requests().empty());
        EXPECT_TRUE(store->days().contains(QStringLiteral("2026-01-01")));
        EXPECT_TRUE(makeStore()->days().contains(QStringLiteral("2026-01-01")));
    }
}

}  // namespace
}  // namespace qm::telemetrystoretests
