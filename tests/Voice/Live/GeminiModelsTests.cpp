#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QTcpServer>

#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeLiveServer.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Voice/Live/GeminiLiveError.h"
#include "Voice/Live/GeminiLiveSessionReadinessGate.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"

using namespace std::chrono_literals;

namespace qm::geminimodelstests {
namespace {

using Outcome = GeminiReadinessOutcome;
using ValidationKind = GeminiValidationError::Kind;

class GeminiModelsTest : public ::testing::Test {
protected:
    GeminiModelsTest() : server(identity), trust(identity.certificate) {}

    void TearDown() override {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // A discovery that answers `advertised` and counts its calls.
    GeminiModels::Discover discovery(QStringList advertised) {
        return [this, advertised](QString,
                                  std::stop_token) -> QCoro::Task<std::expected<QStringList, GeminiValidationError>> {
            ++discoveries;
            co_return QStringList(advertised);
        };
    }
    // A probe answering per model, recording the order of the probes.
    GeminiReadinessProbe::Exchange probe(QHash<QString, Outcome> outcomes) {
        return [this, outcomes](QString, QString model, QString, std::stop_token) -> QCoro::Task<Outcome> {
            probed.append(model);
            co_return outcomes.value(model, Outcome::failed);
        };
    }
    std::expected<QString, GeminiValidationError> select(GeminiModels::Discover discover,
                                                         GeminiReadinessProbe::Exchange exchange) {
        return QCoro::waitFor(GeminiModels::selectFunctionalLiveModel(key, QStringLiteral("Charon"), 10, clock, cache,
                                                                      discover, exchange));
    }

    QString key = QStringLiteral("AIza-live-key");
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer server;
    test::ScopedTrust trust;
    ManualClock clock;
    GeminiReadinessCache cache{clock};
    int discoveries = 0;
    QStringList probed;
};

TEST_F(GeminiModelsTest, DiscoveryKeepsLiveModelsAndMapsStatuses) {
    server.handler = [](const test::FakeModelServer::Request&) {
        QJsonArray models{
            QJsonObject{
                {QStringLiteral("name"), QStringLiteral("models/gemini-3.1-flash-live-preview")},
                {QStringLiteral("supportedGenerationMethods"), QJsonArray{QStringLiteral("bidiGenerateContent")}}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("models/gemini-live-2.5-flash-preview")}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("models/gemini-2.5-flash")},
                        {QStringLiteral("supportedGenerationMethods"), QJsonArray{QStringLiteral("generateContent")}}},
            QJsonObject{{QStringLiteral("name"), 7}}};
        return std::optional(test::FakeModelServer::json(200, QJsonObject{{QStringLiteral("models"), models}}));
    };
    const GenerativeLanguageEndpoint endpoint{QUrl(server.baseUrl())};
    auto discover = [&](const QString& apiKey) {
        return QCoro::waitFor(GeminiModels::discoverAdvertisedLiveModels(clock, endpoint, apiKey));
    };
    EXPECT_EQ(discover(key), (QStringList{QStringLiteral("gemini-3.1-flash-live-preview"),
                                          QStringLiteral("gemini-live-2.5-flash-preview")}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.value("x-goog-api-key"), key.toUtf8());
    EXPECT_FALSE(server.requests()[0].target.contains("key"));

    EXPECT_EQ(discover(QStringLiteral(" \n")).error().kind, ValidationKind::badKey);
    // A key that would put a second header on the wire, or no plausible key, makes no request.
    EXPECT_EQ(discover(QStringLiteral("KEY\r\nX-Injected: yes")).error().kind, ValidationKind::badKey);
    EXPECT_EQ(discover(QStringLiteral("KEY") + QChar(u'\0')).error().kind, ValidationKind::badKey);
    EXPECT_EQ(discover(QString(100'000, u'A')).error().kind, ValidationKind::badKey);
    EXPECT_EQ(server.requests().size(), 1u);

    const struct {
        int status;
        GeminiValidationError expected;
    } cases[] = {
        {403, {ValidationKind::badKey, {}}},
        {429, {ValidationKind::quota, {}}},
        {500, {ValidationKind::network, QStringLiteral("Google replied with status 500.")}},
    };
    for (const auto& c : cases) {
        server.handler = [&c](const test::FakeModelServer::Request&) {
            return std::optional(test::FakeModelServer::Response{c.status, "{}", {}});
        };
        EXPECT_EQ(discover(key).error(), c.expected) << c.status;
    }
    EXPECT_EQ(describe({ValidationKind::network, QStringLiteral("Google replied with status 500.")}),
              QStringLiteral("Couldn't reach Google to check the key. Google replied with status 500."));
    server.handler = [](const test::FakeModelServer::Request&) {
        return std::optional(test::FakeModelServer::Response{200, "[]", {}});
    };
    EXPECT_EQ(discover(key).error().detail, QStringLiteral("Unexpected reply from Google."));
}

// Offline, the request fails at once: that reads as the service unreachable, names
// what the network layer saw, and is neither a timeout nor a refused key. A server
// whose TLS identity is not trusted is as unreachable as a closed port; a server
// that answers, even with an error, was reached.
TEST_F(GeminiModelsTest, AnUnreachableServiceReadsAsANetworkFailure) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const GenerativeLanguageEndpoint endpoint{QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port))};

    const auto result = QCoro::waitFor(GeminiModels::discoverAdvertisedLiveModels(clock, endpoint, key));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ValidationKind::unreachable);
    const QString shown = describe(result.error());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Couldn't reach Google to check the key. Network error: ")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(". Check the internet connection, then retry."))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("timed out"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(key)) << shown.toStdString();

    const test::TlsIdentity stranger = test::TlsIdentity::selfSigned();
    test::FakeModelServer untrusted(stranger);
    const auto handshake = QCoro::waitFor(
        GeminiModels::discoverAdvertisedLiveModels(clock, GenerativeLanguageEndpoint{QUrl(untrusted.baseUrl())}, key));
    ASSERT_FALSE(handshake);
    EXPECT_EQ(handshake.error().kind, ValidationKind::unreachable);
    EXPECT_TRUE(untrusted.requests().empty());

    server.handler = [](const test::FakeModelServer::Request&) {
        return std::optional(test::FakeModelServer::Response{503, "{}", {}});
    };
    const auto answered = QCoro::waitFor(
        GeminiModels::discoverAdvertisedLiveModels(clock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())}, key));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ValidationKind::network);
}

TEST_F(GeminiModelsTest, SelectionMovesDownOnlyForQuota) {
    const QStringList both{QStringLiteral("gemini-3.1-flash-live-preview"),
                           QStringLiteral("gemini-2.5-flash-native-audio-preview-09-2025")};
    EXPECT_EQ(select(discovery(both), probe({{both[0], Outcome::quota}, {both[1], Outcome::ready}})), both[1]);
    EXPECT_EQ(probed, both);
    EXPECT_TRUE(cache.isQuotaBlocked(key, both[0]));

    // The list and the ready verdict are cached; the blocked model is skipped.
    probed.clear();
    EXPECT_EQ(select(discovery({}), probe({})), both[1]);
    EXPECT_TRUE(probed.isEmpty());
    EXPECT_EQ(discoveries, 1);

    GeminiReadinessCache fresh(clock);
    auto selectWith = [&](QHash<QString, Outcome> outcomes) {
        probed.clear();
        GeminiReadinessCache local(clock);
        return QCoro::waitFor(GeminiModels::selectFunctionalLiveModel(key, QStringLiteral("Charon"), 10, clock, local,
                                                                      discovery(both), probe(outcomes)));
    };
    EXPECT_EQ(selectWith({{both[0], Outcome::noResponse}}).error().kind, ValidationKind::noFunctionalLiveModel);
    EXPECT_EQ(probed, QStringList{both[0]});
    EXPECT_EQ(selectWith({{both[0], Outcome::unauthorized}}).error().kind, ValidationKind::badKey);
    EXPECT_EQ(selectWith({{both[0], Outcome::quota}, {both[1], Outcome::quota}}).error().kind, ValidationKind::quota);

    probed.clear();
    const auto onlyOld = QCoro::waitFor(GeminiModels::selectFunctionalLiveModel(
        key, QStringLiteral("Charon"), 10, clock, fresh, discovery({both[1]}), probe({})));
    EXPECT_EQ(onlyOld.error().kind, ValidationKind::noLiveModel);
    EXPECT_TRUE(probed.isEmpty());
}

TEST_F(GeminiModelsTest, ProbeThatOutlastsItsTimeoutIsNoResponse) {
    auto stalled = [this](QString, QString, QString, std::stop_token stop) -> QCoro::Task<Outcome> {
        auto sleeping = clock.sleep(60s, stop);
        co_await sleeping;
        co_return Outcome::ready;
    };
    std::optional<Outcome> outcome;
    auto run = [&]() -> QCoro::Task<void> {
        auto assessing =
            GeminiReadinessProbe::assess(clock, key, QStringLiteral("m"), QStringLiteral("v"), 10, cache, stalled);
        outcome = co_await assessing;
    };
    auto running = run();
    clock.advance(10s);
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, Outcome::noResponse);
    EXPECT_EQ(cache.result(key, QStringLiteral("m"), QStringLiteral("v")), Outcome::noResponse);
}

TEST_F(GeminiModelsTest, CacheAgesAndKeys) {
    cache.record(Outcome::noResponse, key, QStringLiteral("m"), QStringLiteral("v"));
    cache.record(Outcome::ready, QStringLiteral("  ") + key + QStringLiteral("\n"), QStringLiteral("m2"),
                 QStringLiteral("v"));
    clock.advance(119s);
    EXPECT_EQ(cache.result(key, QStringLiteral("m"), QStringLiteral("v")), Outcome::noResponse);
    clock.advance(1s);
    EXPECT_FALSE(cache.result(key, QStringLiteral("m"), QStringLiteral("v")).has_value());
    EXPECT_EQ(cache.result(key, QStringLiteral("m2"), QStringLiteral("v")), Outcome::ready);

    cache.record(Outcome::ready, key, QStringLiteral("m"), QStringLiteral("a"));
    cache.record(Outcome::ready, key, QStringLiteral("m"), QStringLiteral("b"));
    cache.invalidate(key, QStringLiteral("m"));
    EXPECT_FALSE(cache.result(key, QStringLiteral("m"), QStringLiteral("a")).has_value());
    EXPECT_EQ(cache.result(key, QStringLiteral("m2"), QStringLiteral("v")), Outcome::ready);

    cache.markQuota(key, QStringLiteral("m"));
    clock.advance(3599s);
    EXPECT_TRUE(cache.isQuotaBlocked(key, QStringLiteral("m")));
    cache.clearQuota(key);
    EXPECT_FALSE(cache.isQuotaBlocked(key, QStringLiteral("m")));
    EXPECT_EQ(GeminiReadinessCache::keyHash(key).size(), 64);
    EXPECT_FALSE(GeminiReadinessCache::keyHash(key).contains(key));

    GeminiLiveSessionReadinessGate gate;
    gate.pending = GeminiLiveSessionReadinessGate::Pending{3, key, QStringLiteral("Charon")};
    EXPECT_FALSE(gate.acceptReady(QStringLiteral("m"), 2));
    EXPECT_FALSE(gate.acceptReady({}, 3));
    EXPECT_TRUE(gate.acceptReady(QStringLiteral("m"), 3));
    EXPECT_FALSE(gate.acceptReady(QStringLiteral("n"), 3));
    EXPECT_EQ(gate.selected->model, QStringLiteral("m"));
}

TEST(GeminiModelsPolicy, ModelUnavailabilityAndTheReadyJudge) {
    const QString live = QStringLiteral("Quillmere.GeminiLive");
    EXPECT_TRUE(GeminiModels::isModelUnavailable(GeminiLiveError{live, 404, {}}));
    EXPECT_TRUE(GeminiModels::isModelUnavailable(GeminiLiveError{live, 410, {}}));
    EXPECT_TRUE(GeminiModels::isModelUnavailable(GeminiLiveError{live, 400, QStringLiteral("Model is NOT SUPPORTED")}));
    EXPECT_FALSE(GeminiModels::isModelUnavailable(GeminiLiveError{live, 400, QStringLiteral("not supported")}));
    EXPECT_FALSE(GeminiModels::isModelUnavailable(GeminiLiveError{QStringLiteral("Other"), 404, {}}));
    EXPECT_FALSE(GeminiModels::isModelUnavailable(std::nullopt));
    for (const char* ready : {"Ready.", "  ready! "})
        EXPECT_TRUE(GeminiReadinessProbe::saysReady(QString::fromUtf8(ready)));
    for (const char* not_ : {"I'm ready", "Ready ready", ""})
        EXPECT_FALSE(GeminiReadinessProbe::saysReady(QString::fromUtf8(not_)));
}

// A model's behaviour is its catalogue row's: found bare or with the "models/"
// prefix, never by a name that merely starts like a catalogued one.
TEST(GeminiModelsPolicy, TheCatalogueRowDecidesHowAModelIsSpokenTo) {
    for (const char* name : {"gemini-3.1-flash-live-preview", "models/gemini-3.1-flash-live-preview"}) {
        const auto row = GeminiModels::liveModel(QString::fromUtf8(name));
        ASSERT_TRUE(row) << name;
        EXPECT_TRUE(row->takesRealtimeText) << name;
        EXPECT_EQ(row->temperature, 1.0) << name;
    }
    const auto older = GeminiModels::liveModel(QStringLiteral("gemini-2.5-flash-native-audio-preview-09-2025"));
    ASSERT_TRUE(older);
    EXPECT_FALSE(older->takesRealtimeText);
    EXPECT_EQ(older->temperature, 0.2);
    EXPECT_EQ(GeminiModels::liveModel(QStringLiteral("gemini-3.1-flash-live-preview-extra")), std::nullopt);
    EXPECT_EQ(GeminiModels::preferredLiveModels().first(), QStringLiteral("gemini-3.1-flash-live-preview"));
}

TEST(GeminiReadinessProbeLive, JudgesTheSpokenCheckAgainstTheFakeServer) {
    const test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeLiveServer live(identity);
    test::ScopedTrust trust(identity.certificate);
    ManualClock clock;
    QString reply = QStringLiteral("Re");
    live.onFrame = [&reply](test::FakeLiveServer& server, int, const QJsonObject& frame) {
        if (!frame.contains(QLatin1String("realtimeInput"))) return;
        server.send(QJsonObject{
            {QStringLiteral("serverContent"),
             QJsonObject{{QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), reply}}},
                         {QStringLiteral("modelTurn"),
                          QJsonObject{{QStringLiteral("parts"),
                                       QJsonArray{QJsonObject{
                                           {QStringLiteral("inlineData"),
                                            QJsonObject{{QStringLiteral("data"), QStringLiteral("AAA=")}}}}}}}}}}});
        server.send(QJsonObject{{QStringLiteral("serverContent"),
                                 QJsonObject{{QStringLiteral("outputTranscription"),
                                              QJsonObject{{QStringLiteral("text"), QStringLiteral("ady.")}}},
                                             {QStringLiteral("turnComplete"), true}}}});
    };
    const GenerativeLanguageEndpoint endpoint{QUrl(live.baseUrl())};
    auto probe = [&] {
        return QCoro::waitFor(GeminiReadinessProbe::liveAssessment(clock, endpoint, QStringLiteral("KEY"),
                                                                   QStringLiteral("gemini-3.1-flash-live-preview"),
                                                                   QStringLiteral("Charon")));
    };
    EXPECT_EQ(probe(), GeminiReadinessOutcome::ready);
    const auto frames = live.framesOfLatest();
    ASSERT_GE(frames.size(), 2);
    EXPECT_EQ(frames[0][QStringLiteral("setup")][QStringLiteral("systemInstruction")][QStringLiteral("parts")][0]
                    [QStringLiteral("text")],
              QString::fromLatin1(GeminiReadinessProbe::systemPrompt));
    EXPECT_EQ(frames[1], QJsonObject({{QStringLiteral("realtimeInput"),
                                       QJsonObject{{QStringLiteral("text"), QStringLiteral("Say exactly: Ready.")}}}}));

    reply = QStringLiteral("I'm re");
    EXPECT_EQ(probe(), GeminiReadinessOutcome::noResponse);

    live.onFrame = [](test::FakeLiveServer& server, int, const QJsonObject& frame) {
        if (frame.contains(QLatin1String("realtimeInput")))
            server.sendRaw(R"({"error":{"code":429,"message":"Resource has been exhausted"}})");
    };
    EXPECT_EQ(probe(), GeminiReadinessOutcome::quota);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace
}  // namespace qm::geminimodelstests
