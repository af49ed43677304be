#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserPageFixture.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

const QString kFailure = QStringLiteral("The field could not be read back.");
const QString kMayHaveReached = QStringLiteral(
    " The command may nevertheless have reached the page, so Quillmere will not claim failure or retry it "
    "automatically.");
const QString kUnverified =
    QStringLiteral("The browser action may have reached the page, but its postcondition could not be verified.");

QJsonObject object(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

TEST(BrowserScriptLiteralTests, EveryValueBecomesOneLiteralThatReadsBackTheSame) {
    const QStringList values{QString(),
                             QStringLiteral("plain"),
                             QStringLiteral("say \"hi\" and 'bye'"),
                             QStringLiteral("C:\\path\\to\\\"file\""),
                             QStringLiteral("line one\nline two\r\nand a\ttab"),
                             QStringLiteral("before") + QChar(0x2028) + QStringLiteral("after") + QChar(0x2029),
                             QStringLiteral("</script><script>alert(1)</script>"),
                             QStringLiteral("\");alert(1);(\"")};
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        const QString literal = BrowserNodeModel::jsonString(value);
        ASSERT_GE(literal.size(), 2);
        EXPECT_TRUE(literal.startsWith(u'"') && literal.endsWith(u'"'));
        EXPECT_FALSE(literal.contains(u'\n') || literal.contains(u'\r'));
        const QJsonDocument back = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(literal).toUtf8());
        ASSERT_TRUE(back.isArray());
        ASSERT_EQ(back.array().size(), 1);
        EXPECT_EQ(back.array().at(0).toString(), value);
    }
}

class BrowserScriptBridgeTest : public BrowserPageTest {
protected:
    void SetUp() override { showPage(kReaderPublicPage); }
    QJsonObject run(std::optional<QString> expectedURL, std::optional<qint64> expectedGeneration,
                    EffectCancellationTokenPtr token = {}, std::function<void()> onEnqueue = {}) {
        return QCoro::waitFor(automation->scripts().runJSON(
            QStringLiteral("(() => 1)()"), kFailure, std::move(expectedURL), expectedGeneration,
            BrowserEngine::automationWorld, std::move(token), std::move(onEnqueue)));
    }
};

TEST_F(BrowserScriptBridgeTest, AnswersBecomeResultsInTheOrderTheyAreTested) {
    const QString bound = QStringLiteral(R"("boundURL":"%1")").arg(kReaderPublicPage);
    const QJsonObject unverified{{"status", "uncertain"}, {"verified", false}, {"note", kUnverified}};
    const QJsonObject unread{{"status", "uncertain"}, {"verified", false}, {"note", kFailure + kMayHaveReached}};
    struct Case {
        const char* name;
        std::optional<QVariant> answer;
        bool bindAddress;
        QJsonObject expected;
    };
    const QList<Case> cases{
        {"threw", std::nullopt, true, unread},
        {"number", QVariant(42), true, unread},
        {"not json", QVariant(QStringLiteral("{oops")), true, unread},
        {"array", QVariant(QStringLiteral("[1,2]")), true, unread},
        {"refused", QVariant(QStringLiteral(R"({"error":"x","ok":false})")), true,
         QJsonObject{{"error", "x"}, {"status", "failed"}, {"verified", false}}},
        {"refused after starting",
         QVariant(QStringLiteral(R"({"error":"x","effect_started":true,"field_value_verified":true})")), true,
         QJsonObject{{"effect_started", true},
                     {"field_value_verified", true},
                     {"partial_changes_possible", true},
                     {"side_effect_may_have_started", true},
                     {"status", "uncertain"},
                     {"verified", false},
                     {"note", "x"}}},
        {"no bound address", QVariant(QStringLiteral(R"({"ok":true})")), true,
         QJsonObject{{"error", "The browser page changed before the action, so Quillmere stopped."},
                     {"status", "failed"},
                     {"verified", false}}},
        {"no bound address, none expected", QVariant(QStringLiteral(R"({"ok":true,"value":1})")), false,
         QJsonObject{{"value", 1}}},
        {"other page", QVariant(QStringLiteral(R"({"ok":true,"boundURL":"https://pub.quillmere-fixture.net/x"})")),
         true,
         QJsonObject{{"error", "The browser page changed before the action, so Quillmere stopped."},
                     {"status", "failed"},
                     {"verified", false}}},
        {"postcondition unmet", QVariant(QStringLiteral("{\"ok\":false,%1,\"value\":1}").arg(bound)), true, unverified},
        {"proved", QVariant(QStringLiteral("{\"ok\":true,%1,\"value\":1}").arg(bound)), true,
         QJsonObject{{"value", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->answerScript = [answer = c.answer](const QString&, quint32) { return answer; };
        std::optional<QString> expectedURL;
        if (c.bindAddress) expectedURL = kReaderPublicPage;
        EXPECT_EQ(run(expectedURL, qint64(generation())), c.expected);
    }
    EXPECT_EQ(engine->scripts.last().world, BrowserEngine::automationWorld);
}

TEST_F(BrowserScriptBridgeTest, APageThatMovesWhileTheScriptRunsIsNotTrusted) {
    const QString answer = QStringLiteral(R"({"ok":true,"boundURL":"%1","value":1})").arg(kReaderPublicPage);
    const QJsonObject changed{{"value", 1},
                              {"page_changed_during_action", true},
                              {"status", "uncertain"},
                              {"verified", false},
                              {"note", kUnverified}};
    // A new generation while the script runs.
    engine->answerScript = [&](const QString&, quint32) {
        ++model->navigationState().navigationGeneration;
        return std::optional<QVariant>(answer);
    };
    const qint64 before = qint64(generation());
    EXPECT_EQ(run(kReaderPublicPage, before), changed);
    // Without an expected address only the generation is compared: the address may differ.
    engine->answerScript = [&](const QString&, quint32) {
        engine->commit(QUrl(QStringLiteral("https://pub.quillmere-fixture.net/elsewhere")));
        return std::optional<QVariant>(answer);
    };
    EXPECT_EQ(run(std::nullopt, qint64(generation())), (QJsonObject{{"value", 1}}));
    // With it, the address the page reached counts too.
    engine->commit(QUrl(kReaderPublicPage));
    EXPECT_EQ(run(kReaderPublicPage, qint64(generation())), changed);
    // A negative generation never matches.
    answerScripts(answer);
    EXPECT_EQ(run(kReaderPublicPage, -1), changed);
}

TEST_F(BrowserScriptBridgeTest, TheTokenDecidesWhetherTheScriptIsHandedOver) {
    answerScripts(QStringLiteral(R"({"ok":true})"));
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    bool enqueued = false;
    EXPECT_EQ(run(std::nullopt, std::nullopt, cancelled, [&] { enqueued = true; }),
              (QJsonObject{{"status", "cancelled"}, {"verified", false}}));
    EXPECT_FALSE(enqueued);
    EXPECT_TRUE(engine->scripts.isEmpty());

    // The hand-off happens inside the token's section, right after onEnqueue.
    auto token = std::make_shared<EffectCancellationToken>();
    qsizetype scriptsAtEnqueue = -1;
    std::int64_t inFlightAtHandOff = -1;
    engine->answerScript = [&](const QString&, quint32) {
        inFlightAtHandOff = token->commitsInFlight();
        return std::optional<QVariant>(QStringLiteral(R"({"ok":true})"));
    };
    EXPECT_EQ(run(std::nullopt, std::nullopt, token, [&] { scriptsAtEnqueue = engine->scripts.size(); }),
              QJsonObject());
    EXPECT_EQ(scriptsAtEnqueue, 0);
    EXPECT_EQ(inFlightAtHandOff, 1);
    EXPECT_EQ(token->commitsInFlight(), 0);
}

TEST_F(BrowserScriptBridgeTest, TheScriptRunsInThePageWorldWhenNoWorldIsGiven) {
    answerScripts(QStringLiteral(R"({"ok":true})"));
    QCoro::waitFor(
        automation->scripts().runJSON(QStringLiteral("1"), kFailure, std::nullopt, std::nullopt, std::nullopt, {}));
    ASSERT_EQ(engine->scripts.size(), 1);
    EXPECT_EQ(engine->scripts.first().world, BrowserEngine::pageWorld);
}

TEST_F(BrowserScriptBridgeTest, AnEngineGoneBeforeItAnswersLeavesTheActionUncertain) {
    engine->answerScript = [](const QString&, quint32) { return std::optional<QVariant>(QStringLiteral("{}")); };
    StartedTask<QJsonObject> running(automation->scripts().runJSON(QStringLiteral("1"), kFailure, kReaderPublicPage,
                                                                   qint64(generation()), std::nullopt, {}));
    model.reset();
    EXPECT_TRUE(waitUntil([&] { return running.done(); }, std::chrono::seconds(5)));
    EXPECT_EQ(running.result().value("status"), QJsonValue("uncertain"));
}

TEST_F(BrowserScriptBridgeTest, IsolatedAnswersPassWholeUnlessTheyCarryAnError) {
    struct Case {
        std::optional<QVariant> answer;
        std::optional<QJsonObject> expected;
    };
    const QList<Case> cases{
        {QVariant(QStringLiteral(R"({"ok":true,"boundURL":"u","token":"t"})")),
         object(R"({"ok":true,"boundURL":"u","token":"t"})")},
        {QVariant(QStringLiteral(R"({"error":"x"})")), std::nullopt},
        {QVariant(QStringLiteral(R"({"error":null})")), std::nullopt},
        {QVariant(QStringLiteral("[]")), std::nullopt},
        {QVariant(7), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        engine->answerScript = [answer = c.answer](const QString&, quint32) { return answer; };
        EXPECT_EQ(QCoro::waitFor(automation->scripts().runIsolatedJSON(QStringLiteral("1"))), c.expected);
        EXPECT_EQ(engine->scripts.last().world, BrowserEngine::automationWorld);
    }
}

}  // namespace
}  // namespace qm::test
