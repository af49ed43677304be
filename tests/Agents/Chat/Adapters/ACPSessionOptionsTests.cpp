#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Chat/Adapters/ACPSessionOptions.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"

using namespace qm;
using namespace qm::chattest;

namespace qm::acpoptionstests {

namespace {

QJsonObject object(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

}  // namespace

TEST(ACPSessionOptions, ListedModesAndModels) {
    const auto options = ACPSessionOptions::read(object(R"({"sessionId":"S",
        "modes":{"currentModeId":"default","availableModes":[{"id":"default","name":"Default"},{"id":"yolo"},
                                                             {"name":"no id"},{"id":5,"name":"Five"}]},
        "models":{"currentModelId":"gemini-2.5-pro","availableModels":[{"modelId":"gemini-2.5-pro","name":"Pro"}]}})"));
    EXPECT_EQ(options.availableModes,
              (QList<ACPSessionChoice>{{s("default"), s("Default")}, {s("yolo"), s("yolo")}, {s("5"), s("Five")}}));
    EXPECT_EQ(options.availableModels, (QList<ACPSessionChoice>{{s("gemini-2.5-pro"), s("Pro")}}));
    EXPECT_EQ(options.currentModeID, s("default"));
    EXPECT_EQ(options.currentModelID, s("gemini-2.5-pro"));
}

TEST(ACPSessionOptions, ConfigOptionsStandInForMissingLists) {
    const char* configOptions = R"("configOptions":[
        {"id":"effort","category":"thought_level","type":"select","currentValue":"high",
         "options":[{"value":"high","name":"High"}]},
        {"id":"mode","name":"Mode","category":"mode","type":"select","currentValue":"build",
         "options":[{"value":"build","name":"Build"},{"value":"plan"},{"name":"no value"}]},
        {"id":"model","category":"model","type":"select","currentValue":"anthropic/sonnet",
         "options":[{"group":"anthropic","name":"Anthropic","options":[{"value":"anthropic/sonnet","name":"Sonnet"}]},
                    {"group":"openai","name":"OpenAI","options":[{"value":"openai/gpt","name":"GPT"}]}]},
        {"id":"model2","category":"model","type":"select","currentValue":"x","options":[{"value":"x"}]}])";
    const struct {
        const char* name;
        QByteArray result;
        ACPSessionOptions expected;
    } cases[] = {
        {"only config options",
         QByteArray("{") + configOptions + "}",
         {.availableModes = QList<ACPSessionChoice>{{s("build"), s("Build")}, {s("plan"), s("plan")}},
          .availableModels = QList<ACPSessionChoice>{{s("anthropic/sonnet"), s("Sonnet")}, {s("openai/gpt"), s("GPT")}},
          .currentModeID = s("build"),
          .currentModelID = s("anthropic/sonnet")}},
        {"listed modes win",
         QByteArray(R"({"modes":{"currentModeId":"ask","availableModes":[{"id":"ask"}]},)") + configOptions + "}",
         {.availableModes = QList<ACPSessionChoice>{{s("ask"), s("ask")}},
          .availableModels = QList<ACPSessionChoice>{{s("anthropic/sonnet"), s("Sonnet")}, {s("openai/gpt"), s("GPT")}},
          .currentModeID = s("ask"),
          .currentModelID = s("anthropic/sonnet")}},
        {"a boolean option is no select",
         R"({"configOptions":[{"id":"mode","category":"mode","type":"boolean","currentValue":true}]})",
         {}},
        {"values that are not objects",
         R"({"configOptions":[{"id":"m","category":"model","type":"select","currentValue":"a","options":["a"]}]})",
         {.currentModelID = s("a")}},
        {"malformed lists", R"({"modes":{"availableModes":[{"id":"a"},1]},"models":[],"configOptions":{}})", {}},
        {"nothing offered", R"({"sessionId":"S"})", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ACPSessionOptions::read(QJsonDocument::fromJson(c.result).object()), c.expected) << c.name;
}

}  // namespace qm::acpoptionstests
