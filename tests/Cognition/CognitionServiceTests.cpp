#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/Attention/CognitionRateLimitPolicy.h"
#include "Core/Attention/ProviderLimitNotice.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Support/TextModelAnswers.h"

using namespace std::chrono_literals;

namespace qm::cognitionservicetests {
namespace {

using Response = test::FakeModelServer::Response;

QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Every message logged while it lives.
class LogCapture {
public:
    LogCapture() {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            QMutexLocker lock(&s_mutex);
            if (s_lines) s_lines->append(message);
        });
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QMutexLocker lock(&s_mutex);
        s_lines = nullptr;
    }
    QStringList lines() const {
        QMutexLocker lock(&s_mutex);
        return m_lines;
    }

private:
    static inline QMutex s_mutex;
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A 429 body as the service sends it for a daily free-tier quota of `model`.
QByteArray freeTierDailyQuota(const QString& model) {
    return test::spentQuotaBody(
        {.metric = QStringLiteral("generativelanguage.googleapis.com/generate_content_free_tier_requests"),
         .model = model,
         .retryDelay = QStringLiteral("37s")});
}

const QJsonObject kSchema =
    QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})").object();

class CognitionServiceTest : public ::testing::Test {
protected:
    CognitionServiceTest() : server(identity), trust(identity.certificate) {
        service =
            std::make_unique<CognitionService>(clock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())},
                                               [this](QString prompt, QJsonObject, int tokens, double timeout,
                                                      std::stop_token) -> QCoro::Task<std::optional<QJsonObject>> {
                                                   onDeviceCalls.push_back({prompt, tokens, timeout});
                                                   co_return std::optional<QJsonObject>(onDeviceAnswer);
                                               });
        service->setLimitObserver([this](std::uint64_t publication, const std::optional<ProviderLimitNotice>& notice) {
            publications.push_back({publication, notice});
        });
    }

    void TearDown() override {
        // Stopped sleeps finish through the event loop; let them, before the clock goes.
        service.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    CognitionService::Question question(const QString& model, int budget = 200, double timeout = 10) {
        CognitionService::Question q;
        q.apiKey = key;
        q.model = model;
        q.prompt = QStringLiteral("Is it ok?");
        q.schema = kSchema;
        q.maxOutputTokens = budget;
        q.timeout = timeout;
        q.diagnosticLabel = QStringLiteral("test");
        return q;
    }

    std::optional<QJsonObject> ask(CognitionService::Question q) { return QCoro::waitFor(service->generateJSON(q)); }

    using Pending = std::shared_ptr<std::optional<std::optional<QJsonObject>>>;
    // Starts a question without waiting, for tests that move the clock meanwhile.
    Pending launch(CognitionService::Question q) {
        auto result = std::make_shared<std::optional<std::optional<QJsonObject>>>();
        auto run = [](CognitionService* s, CognitionService::Question asked, Pending out) -> QCoro::Task<void> {
            auto asking = s->generateJSON(asked);
            *out = co_await asking;
        };
        run(service.get(), q, result);
        return result;
    }

    // Answers generation requests per model from `answers` (the last one repeats).
    void script(QHash<QString, QList<Response>> answers) {
        server.handler = [this,
                          answers](const test::FakeModelServer::Request& request) mutable -> std::optional<Response> {
            if (request.path() == QLatin1String("/v1beta/models")) return test::FakeModelServer::modelList(listed);
            QList<Response>& queue = answers[request.model()];
            if (queue.isEmpty()) return test::FakeModelServer::generation(parse(R"({"ok":true})"));
            return queue.size() == 1 ? queue.front() : queue.takeFirst();
        };
    }

    struct OnDeviceCall {
        QString prompt;
        int tokens;
        double timeout;
    };

    QString key = QStringLiteral("AIza-test-key");
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer server;
    test::ScopedTrust trust;
    ManualClock clock;
    QStringList listed;
    std::vector<OnDeviceCall> onDeviceCalls;
    std::optional<QJsonObject> onDeviceAnswer = parse(R"({"ok":"on device"})");
    std::vector<std::pair<std::uint64_t, std::optional<ProviderLimitNotice>>> publications;
    std::unique_ptr<CognitionService> service;
};

TEST_F(CognitionServiceTest, LowLevelModelGetsItsOutputFloorAndImagesComeFirst) {
    listed = {QStringLiteral("gemini-3.7-flash"), QStringLiteral("gemini-2.5-flash")};
    script({});
    EXPECT_EQ(QCoro::waitFor(service->resolveVisionModel(QStringLiteral(" ") + key + QStringLiteral("\n"))),
              QStringLiteral("gemini-3.7-flash"));

    auto q = question(QStringLiteral("gemini-3.7-flash"), 200);
    q.imageJPEG = QByteArray("first");
    q.imageJPEGs = {QByteArray("second")};
    EXPECT_EQ(ask(q), parse(R"({"ok":true})"));

    const auto sent = server.generationRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].model(), QStringLiteral("gemini-3.7-flash"));
    EXPECT_EQ(sent[0].headers.value("x-goog-api-key"), key.toUtf8());
    EXPECT_FALSE(sent[0].target.contains("key="));
    EXPECT_EQ(sent[0].json(), QJsonDocument::fromJson(R"({
        "contents":[{"role":"user","parts":[
            {"inlineData":{"mimeType":"image/jpeg","data":"Zmlyc3Q="}},
            {"inlineData":{"mimeType":"image/jpeg","data":"c2Vjb25k"}},
            {"text":"Is it ok?"}]}],
        "generationConfig":{"temperature":0,"maxOutputTokens":1024,"responseMimeType":"application/json",
            "responseSchema":{"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}},
            "thinkingConfig":{"thinkingLevel":"low"}}})")
                                  .object());
    // The model list carries the key in the header as well.
    ASSERT_FALSE(server.listRequests().empty());
    EXPECT_EQ(server.listRequests()[0].apiKey(), key);
    EXPECT_FALSE(server.listRequests()[0].target.contains("key="));

    const auto body = [](const QString& model) {
        CognitionService::Question plain;
        plain.maxOutputTokens = 200;
        return QJsonDocument::fromJson(CognitionService::requestBody(plain, model))
            .object()[QStringLiteral("generationConfig")]
            .toObject();
    };
    EXPECT_EQ(body(QStringLiteral("gemini-2.5-flash"))[QStringLiteral("thinkingConfig")],
              QJsonObject({{QStringLiteral("thinkingBudget"), 0}}));
    EXPECT_EQ(body(QStringLiteral("gemini-2.5-flash"))[QStringLiteral("maxOutputTokens")], 200);
    EXPECT_FALSE(body(QStringLiteral("gemini-2.0-flash")).contains(QStringLiteral("thinkingConfig")));
    EXPECT_EQ(body(QStringLiteral("gemini-3-flash"))[QStringLiteral("thinkingConfig")],
              QJsonObject({{QStringLiteral("thinkingLevel"), QStringLiteral("minimal")}}));
}

TEST_F(CognitionServiceTest, FreeTierDailyQuotaBlocksTheModelAndMovesOn) {
    LogCapture logs;
    listed = {QStringLiteral("gemini-2.5-flash-lite"), QStringLiteral("gemini-2.5-flash")};
    script({{QStringLiteral("gemini-2.5-flash-lite"),
             {Response{429, freeTierDailyQuota(QStringLiteral("gemini-2.5-flash-lite")), {}}}}});
    const auto model = QCoro::waitFor(service->resolveTextModel(key));
    ASSERT_EQ(model, QStringLiteral("gemini-2.5-flash-lite"));

    EXPECT_EQ(ask(question(*model)), parse(R"({"ok":true})"));
    const auto sent = server.generationRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].model(), QStringLiteral("gemini-2.5-flash"));

    const auto block = service->providerBlock(key, QStringLiteral("gemini-2.5-flash-lite"));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->kind, CognitionProviderBlock::Kind::dailyRequests);
    EXPECT_TRUE(block->freeTier);
    EXPECT_EQ(block->limit, 20);
    const QDateTime midnight = CognitionRateLimitPolicy::nextPacificMidnight(clock.now());
    EXPECT_EQ(midnight, QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(block->retryAt, midnight);

    ASSERT_FALSE(publications.empty());
    const auto [number, notice] = publications.back();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->headline(), QStringLiteral("Daily limit reached for gemini-2.5-flash-lite"));
    EXPECT_EQ(notice->scope, ProviderLimitNotice::Scope::partial);
    EXPECT_EQ(notice->resetsAt, midnight);
    EXPECT_GT(service->resetLimitStatus(key), number);
    EXPECT_FALSE(publications.back().second.has_value());
    EXPECT_FALSE(service->providerBlock(key, std::nullopt).has_value());

    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains(key)) << line.toStdString();
}

TEST_F(CognitionServiceTest, EveryFullModelBlockedIsATotalNotice) {
    listed = {QStringLiteral("gemini-3-flash"), QStringLiteral("gemini-2.5-flash"),
              QStringLiteral("gemini-2.5-flash-lite")};
    const auto daily = [](const QString& model, int retrySeconds) {
        QByteArray body = freeTierDailyQuota(model);
        body.replace("37s", QByteArray::number(retrySeconds) + "s");
        return Response{429, body, {}};
    };
    script({{QStringLiteral("gemini-3-flash"), {daily(QStringLiteral("gemini-3-flash"), 90'000)}},
            {QStringLiteral("gemini-2.5-flash"), {daily(QStringLiteral("gemini-2.5-flash"), 0)}},
            {QStringLiteral("gemini-2.5-flash-lite"), {Response{429, "{}", {}}}}});
    ASSERT_TRUE(QCoro::waitFor(service->resolveVisionModel(key)).has_value());
    auto image = question(QStringLiteral("gemini-3-flash"));
    image.imageJPEG = QByteArray("jpg");
    EXPECT_FALSE(ask(image).has_value());  // both full models refuse; never the lite one or on-device
    EXPECT_TRUE(onDeviceCalls.empty());
    EXPECT_EQ(server.generationRequests().size(), 2u);

    ASSERT_FALSE(publications.empty());
    const auto notice = publications.back().second;
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->scope, ProviderLimitNotice::Scope::total);
    EXPECT_EQ(notice->headline(), QStringLiteral("Daily Gemini limit reached"));
    // The earliest reset among the full models, though its own block lasts longer.
    EXPECT_EQ(notice->resetsAt, CognitionRateLimitPolicy::nextPacificMidnight(clock.now()));
    EXPECT_EQ(notice->model, QStringLiteral("gemini-2.5-flash"));  // a tie goes to the first in the table
    EXPECT_TRUE(service->computerUseProviderBlock(key + QStringLiteral("\n")).has_value());

    // A recheck clears every block and the notice.
    service->requestQuotaRecheck(key);
    EXPECT_FALSE(publications.back().second.has_value());
    EXPECT_FALSE(service->computerUseProviderBlock(key).has_value());
}

TEST_F(CognitionServiceTest, NoScopeOrNoBudgetAsksNothing) {
    listed = {QStringLiteral("gemini-2.5-flash")};
    script({});
    EXPECT_FALSE(ask(question(QStringLiteral("gemini-2.5-flash"))).has_value());
    ASSERT_TRUE(QCoro::waitFor(service->resolveTextModel(key)).has_value());
    EXPECT_FALSE(ask(question(QStringLiteral("gemini-2.5-flash"), 200, 0)).has_value());
    EXPECT_FALSE(ask(question(CognitionService::onDeviceModel, 200, -1)).has_value());
    auto other = question(QStringLiteral("gemini-2.5-flash"));
    other.apiKey = QStringLiteral("another");
    EXPECT_FALSE(ask(other).has_value());
    EXPECT_TRUE(server.generationRequests().empty());
    EXPECT_TRUE(onDeviceCalls.empty());
}

TEST_F(CognitionServiceTest, SimultaneousResolutionsShareOneListing) {
    listed = {QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-2.5-flash-lite")};
    script({});
    std::optional<QString> first;
    std::optional<QString> second;
    auto both = [&]() -> QCoro::Task<void> {
        auto a = service->resolveTextModel(key);
        auto b = service->resolveTextModel(key);
        first = co_await a;
        second = co_await b;
    };
    QCoro::waitFor(both());
    EXPECT_EQ(first, QStringLiteral("gemini-2.5-flash-lite"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(server.listRequests().size(), 1u);
    EXPECT_EQ(service->advertisedFullModels(), QStringList{QStringLiteral("gemini-2.5-flash")});
}

TEST_F(CognitionServiceTest, RefusedListingFallsBackForTextOnly) {
    server.handler = [](const test::FakeModelServer::Request&) { return std::optional(Response{403, "{}", {}}); };
    EXPECT_EQ(QCoro::waitFor(service->resolveTextModel(key)), QStringLiteral("gemini-flash-lite-latest"));
    EXPECT_FALSE(QCoro::waitFor(service->resolveVisionModel(key)).has_value());
    EXPECT_FALSE(QCoro::waitFor(service->resolveVisionModel(key)).has_value());
    EXPECT_EQ(server.listRequests().size(), 3u);  // each vision resolution lists again
}

TEST_F(CognitionServiceTest, GoneAndOverloadedModels) {
    listed = {QStringLiteral("gemini-3.7-flash"), QStringLiteral("gemini-2.5-flash")};
    script({{QStringLiteral("gemini-3.7-flash"), {Response{404, "{}", {}}}},
            {QStringLiteral("gemini-2.5-flash"), {Response{503, "{}", {}}, Response{503, "{}", {}}}}});
    ASSERT_TRUE(QCoro::waitFor(service->resolveVisionModel(key)).has_value());
    EXPECT_FALSE(ask(question(QStringLiteral("gemini-3.7-flash"))).has_value());
    EXPECT_FALSE(service->isFullModelAvailable(QStringLiteral("gemini-3.7-flash")));
    EXPECT_EQ(service->availableFullModel(), QStringLiteral("gemini-2.5-flash"));

    const Pending overloaded = launch(question(QStringLiteral("gemini-2.5-flash"), 200, 2));
    // The pause before the one retry runs on the test clock.
    ASSERT_TRUE(test::waitUntil([&] {
        clock.advance(10ms);
        return overloaded->has_value();
    }));
    EXPECT_FALSE(overloaded->value().has_value());
    EXPECT_EQ(server.generationRequests().size(), 3u);
    EXPECT_FALSE(service->availableFullModel().has_value());

    clock.advance(1800s);
    EXPECT_EQ(service->availableFullModel(), QStringLiteral("gemini-3.7-flash"));
}

TEST_F(CognitionServiceTest, BlockedTextModelsEndOnDeviceButImagesDoNot) {
    listed = {QStringLiteral("gemini-2.5-flash-lite"), QStringLiteral("gemini-2.5-flash")};
    const Response quota{429, "{}", {}};
    script({{QStringLiteral("gemini-2.5-flash-lite"), {quota}}, {QStringLiteral("gemini-2.5-flash"), {quota}}});
    const auto model = QCoro::waitFor(service->resolveTextModel(key));
    ASSERT_TRUE(model.has_value());
    const auto fallback = ask(question(*model));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(*fallback, *onDeviceAnswer) << QJsonDocument(*fallback).toJson().toStdString();
    ASSERT_EQ(onDeviceCalls.size(), 1u);
    EXPECT_EQ(onDeviceCalls[0].tokens, 200);
    EXPECT_GT(onDeviceCalls[0].timeout, 0);

    auto image = question(QStringLiteral("gemini-2.5-flash"));
    image.imageJPEG = QByteArray("jpg");
    EXPECT_FALSE(ask(image).has_value());
    auto pinned = question(QStringLiteral("gemini-2.5-flash"));
    pinned.pinnedModel = true;
    EXPECT_FALSE(ask(pinned).has_value());
    EXPECT_EQ(onDeviceCalls.size(), 1u);
    EXPECT_EQ(server.generationRequests().size(), 2u);  // blocked models are not asked again

    EXPECT_EQ(ask(question(CognitionService::onDeviceModel)), onDeviceAnswer);
    EXPECT_TRUE(service->computerUseProviderBlock(key).has_value());  // its only full model is blocked
}

TEST_F(CognitionServiceTest, FullModelWalkMovesOnOnlyForTheModelsOwnFault) {
    listed = {QStringLiteral("gemini-3-flash"), QStringLiteral("gemini-3.1-flash"), QStringLiteral("gemini-2.5-flash")};
    script({{QStringLiteral("gemini-3.1-flash"), {Response{429, "{}", {}}}}});
    std::vector<std::pair<QString, double>> tried;
    auto operation = [&](QString model, double remaining) -> QCoro::Task<std::optional<QJsonObject>> {
        tried.push_back({model, remaining});
        auto q = question(model, 200, remaining);
        q.pinnedModel = true;
        auto asking = service->generateJSON(q);
        co_return co_await asking;
    };
    const auto answer = QCoro::waitFor(service->withAvailableFullModel<QJsonObject>(key, 12, true, operation));
    EXPECT_EQ(answer, parse(R"({"ok":true})"));
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(tried[0].first, QStringLiteral("gemini-3.1-flash"));  // interactive: minimal thinking first
    EXPECT_EQ(tried[1].first, QStringLiteral("gemini-3-flash"));
    EXPECT_FALSE(service->preferredWorkingFullModel().has_value());

    // A model that fails without a block ends the walk.
    tried.clear();
    auto nothing = [&](QString model, double remaining) -> QCoro::Task<std::optional<QJsonObject>> {
        tried.push_back({model, remaining});
        co_return std::nullopt;
    };
    EXPECT_FALSE(QCoro::waitFor(service->withAvailableFullModel<QJsonObject>(key, 12, false, nothing)).has_value());
    EXPECT_EQ(tried.size(), 1u);
    EXPECT_FALSE(QCoro::waitFor(service->withAvailableFullModel<QJsonObject>(key, 0, false, nothing)).has_value());
    EXPECT_EQ(tried.size(), 1u);

    tried.clear();
    const auto remembered = QCoro::waitFor(service->withAvailableFullModel<QJsonObject>(key, 12, false, operation));
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(service->preferredWorkingFullModel(), tried.back().first);
}

TEST_F(CognitionServiceTest, StalledRequestEndsAtItsBudget) {
    listed = {QStringLiteral("gemini-2.5-flash")};
    script({});
    ASSERT_TRUE(QCoro::waitFor(service->resolveTextModel(key)).has_value());
    server.handler = [](const test::FakeModelServer::Request&) { return std::optional<Response>(); };
    const Pending result = launch(question(QStringLiteral("gemini-2.5-flash"), 200, 4));
    ASSERT_TRUE(test::waitUntil([&] { return !server.generationRequests().empty(); }));
    EXPECT_FALSE(result->has_value());
    clock.advance(4s);
    ASSERT_TRUE(test::waitUntil([&] { return result->has_value(); }));
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(server.generationRequests().size(), 1u);
    // The client gave up; let the connection end on both sides before the test does.
    server.closeConnections();
    test::waitUntil([] { return false; }, 100ms);
}

}  // namespace
}  // namespace qm::cognitionservicetests
