#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>

#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/ScriptedOnDeviceLanguageModel.h"
#include "Support/TestSupport.h"

namespace qm::ondevicecognitiontests {
namespace {

using Kind = OnDeviceGenerationSchema::Kind;

QJsonObject parseOnDeviceJson(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(OnDeviceSchemaBuilder, TranslatesTheWorkedExample) {
    OnDeviceCognition::SchemaBuilder builder;
    const auto root = builder.build(parseOnDeviceJson(R"({"type":"object","required":["b"],"properties":{
        "a":{"type":"String"},
        "b":{"type":"ARRAY","description":"list","items":{"type":"OBJECT","properties":{
            "x":{"type":"INTEGER","minimum":0,"maximum":9}}}}}})"),
                                    QStringLiteral("Response"));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, QStringLiteral("Response_1"));
    ASSERT_EQ(root->properties.size(), 2u);
    const auto& b = root->properties[0];
    EXPECT_EQ(b.name, QStringLiteral("b"));
    EXPECT_FALSE(b.isOptional);
    EXPECT_EQ(b.description, QStringLiteral("list"));
    ASSERT_EQ(b.schema.kind, Kind::array);
    EXPECT_EQ(b.schema.items->name, QStringLiteral("bItem_3"));
    ASSERT_EQ(b.schema.items->properties.size(), 1u);
    EXPECT_FALSE(b.schema.items->properties[0].isOptional);
    EXPECT_EQ(b.schema.items->properties[0].schema.integerRange, (std::pair<qint64, qint64>(0, 9)));
    EXPECT_EQ(root->properties[1].name, QStringLiteral("a"));
    EXPECT_TRUE(root->properties[1].isOptional);
    EXPECT_EQ(root->properties[1].schema.kind, Kind::string);
}

TEST(OnDeviceSchemaBuilder, RefusesWhatCannotBeTranslated) {
    const char* refused[] = {
        R"({"properties":{}})",
        R"({"type":"MAP"})",
        R"({"type":"STRING","enum":[]})",
        R"({"type":"ARRAY"})",
        R"({"type":"OBJECT","properties":{"a":"STRING"}})",
        R"({"type":"OBJECT","properties":{"a":{"type":"ARRAY","items":{}}}})",
    };
    for (const char* schema : refused) {
        OnDeviceCognition::SchemaBuilder builder;
        EXPECT_FALSE(builder.build(parseOnDeviceJson(schema), QStringLiteral("Response")).has_value()) << schema;
    }
    OnDeviceCognition::SchemaBuilder builder;
    const auto loose = builder.build(parseOnDeviceJson(R"({"type":"OBJECT","required":[],"properties":{
        "z":{"type":"INTEGER","minimum":5,"maximum":3},"m":{"type":"STRING","enum":[1]},"a":{"type":"INTEGER","minimum":1}}})"),
                                     QStringLiteral("Response"));
    ASSERT_TRUE(loose.has_value());
    ASSERT_EQ(loose->properties.size(), 3u);
    EXPECT_EQ(loose->properties[0].name, QStringLiteral("a"));
    EXPECT_TRUE(loose->properties[0].isOptional);
    EXPECT_FALSE(loose->properties[0].schema.integerRange.has_value());
    EXPECT_EQ(loose->properties[1].schema.kind, Kind::string);  // an enum that is not all strings
    EXPECT_FALSE(loose->properties[2].schema.integerRange.has_value());
}

TEST(OnDeviceCognitionRespond, AnswersOnlyWithAnObjectInTime) {
    ManualClock clock;
    ScriptedOnDeviceLanguageModel model;
    const QJsonObject schema = parseOnDeviceJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})");
    auto ask = [&](double timeout, int tokens = 500) {
        return QCoro::waitFor(OnDeviceCognition::respond(clock, model, QStringLiteral("q"), schema, tokens, timeout));
    };

    model.answer = QByteArray(R"({"ok":true})");
    EXPECT_FALSE(ask(0.2).has_value());
    EXPECT_TRUE(model.calls.empty());
    EXPECT_EQ(ask(0.21), parseOnDeviceJson(R"({"ok":true})"));
    EXPECT_EQ(model.calls.back().instructions, QString::fromLatin1(OnDeviceCognition::instructions));
    for (const auto& [asked, used] : {std::pair(100, 256), std::pair(1000, 1000), std::pair(5000, 2048)}) {
        ask(5, asked);
        EXPECT_EQ(model.calls.back().maximumResponseTokens, used);
    }
    model.answer = QByteArray("[1]");
    EXPECT_FALSE(ask(5).has_value());
    model.available = false;
    model.answer = QByteArray(R"({"ok":true})");
    const auto calls = model.calls.size();
    EXPECT_FALSE(ask(5).has_value());
    EXPECT_EQ(model.calls.size(), calls);
}

TEST(OnDeviceCognitionRespond, AnswersNothingInEachEdgeCase) {
    const QJsonObject good = parseOnDeviceJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})");
    const struct {
        const char* situation;
        double timeout;
        bool available;
        QJsonObject schema;
        std::optional<QByteArray> answer;
        bool asked;
    } cases[] = {
        {"a deadline of 0.2 s", 0.2, true, good, QByteArray(R"({"ok":true})"), false},
        {"a negative deadline", -1, true, good, QByteArray(R"({"ok":true})"), false},
        {"the model unavailable", 5, false, good, QByteArray(R"({"ok":true})"), false},
        {"a schema that cannot be translated", 5, true, parseOnDeviceJson(R"({"type":"OBJECT","properties":{"a":{}}})"),
         QByteArray(R"({"ok":true})"), false},
        {"generation failed", 5, true, good, std::nullopt, true},
        {"an array", 5, true, good, QByteArray("[1]"), true},
        {"a string", 5, true, good, QByteArray(R"("ok")"), true},
        {"a number", 5, true, good, QByteArray("3"), true},
        {"text that is not JSON", 5, true, good, QByteArray(R"({"ok":tru)"), true},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        ScriptedOnDeviceLanguageModel model;
        model.available = c.available;
        model.answer = c.answer;
        const auto answer =
            QCoro::waitFor(OnDeviceCognition::respond(clock, model, QStringLiteral("q"), c.schema, 300, c.timeout));
        EXPECT_FALSE(answer.has_value()) << c.situation;
        EXPECT_EQ(model.calls.size(), c.asked ? 1u : 0u) << c.situation;
    }
}

TEST(OnDeviceCognitionRespond, AGenerationThatOutlastsItsDeadlineAnswersNothingAndIsStopped) {
    ManualClock clock;
    ScriptedOnDeviceLanguageModel model;
    std::stop_token seen;
    bool ended = false;
    model.script = [&](const ScriptedOnDeviceLanguageModel::Call&,
                       std::stop_token stop) -> QCoro::Task<std::optional<QByteArray>> {
        seen = stop;
        co_await clock.sleep(std::chrono::hours(1), stop);
        ended = true;
        co_return QByteArray(R"({"ok":true})");
    };
    auto responding = OnDeviceCognition::respond(
        clock, model, QStringLiteral("q"),
        parseOnDeviceJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})"), 300, 0.5);
    std::optional<std::optional<QJsonObject>> result;
    auto waiting = [&]() -> QCoro::Task<> { result = co_await std::move(responding); }();
    EXPECT_FALSE(result.has_value());
    clock.advance(std::chrono::milliseconds(500));
    QCoro::waitFor(std::move(waiting));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(seen.stop_requested());
    // The stopped generation ends on its own, and its late answer goes nowhere.
    EXPECT_TRUE(test::waitUntil([&] { return ended; }));
}

}  // namespace
}  // namespace qm::ondevicecognitiontests
