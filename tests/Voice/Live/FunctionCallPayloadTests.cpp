#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "Voice/Live/FunctionCallPayload.h"

namespace qm {
namespace function_call_payload_tests {

using GeminiLiveEvent::FunctionCallPayload;

TEST(FunctionCallPayloadTest, TheToolIsResolvedWhereTheCallArrives) {
    const struct {
        const char* label;
        QString name;
        QJsonObject args;
        std::optional<ToolName> tool;
        QJsonObject toolArgs;
        std::optional<QJsonObject> refusal;
    } cases[] = {
        {"a facade action",
         "terminal_tool",
         {{"action", "create"}, {"agent", "codex"}},
         ToolName::createTerminal,
         {{"agent", "codex"}},
         std::nullopt},
        {"a direct tool", "remember", {{"text", "buy milk"}}, ToolName::remember, {{"text", "buy milk"}}, std::nullopt},
        {"an internal name", "send_prompt", {{"text", "hi"}}, ToolName::sendPrompt, {{"text", "hi"}}, std::nullopt},
        {"the retry the gate binds", "retry_terminal_delivery", {}, ToolName::retryTerminalDelivery, {}, std::nullopt},
        {"a name that is no tool",
         "frobnicate",
         {{"x", 1}},
         std::nullopt,
         {{"x", 1}},
         QJsonObject{{"error", "Tool frobnicate is not registered in Quillmere's safety policy."}}},
        {"a facade action that is none",
         "terminal_tool",
         {{"action", "dance"}},
         std::nullopt,
         {{"action", "dance"}},
         QJsonObject{{"error", "The terminal_tool action or its required fields are invalid."}, {"status", "failed"}}},
        {"a name in the wrong case",
         "Send_Prompt",
         {},
         std::nullopt,
         {},
         QJsonObject{{"error", "Tool Send_Prompt is not registered in Quillmere's safety policy."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const FunctionCallPayload payload{QStringLiteral("id"), c.name, c.args};
        // The answer goes back under the name the model called, with its own arguments kept.
        EXPECT_EQ(payload.name, c.name);
        EXPECT_EQ(payload.args, c.args);
        EXPECT_EQ(payload.tool, c.tool);
        EXPECT_EQ(payload.toolArgs, c.toolArgs);
        EXPECT_EQ(payload.refusal, c.refusal);
        EXPECT_EQ(payload.toolWireName(), c.tool ? wireName(*c.tool) : c.name);
    }
}

TEST(FunctionCallPayloadTest, PrivateKeysLeaveBothArgumentSets) {
    FunctionCallPayload payload{std::nullopt,
                                QStringLiteral("remember"),
                                {{"text", "buy milk"},
                                 {"_resolved_terminal_id", "card"},
                                 {"nested", QJsonObject{{"_payload_boundary", true}, {"kept", 1}}},
                                 {"list", QJsonArray{QJsonObject{{"_local_receipt_tool", "send_prompt"}}}}}};
    payload.dropPrivateKeys();
    const QJsonObject expected{
        {"text", "buy milk"}, {"nested", QJsonObject{{"kept", 1}}}, {"list", QJsonArray{QJsonObject{}}}};
    EXPECT_EQ(payload.args, expected);
    EXPECT_EQ(payload.toolArgs, expected);
    EXPECT_EQ(payload.tool, ToolName::remember);
}

}  // namespace function_call_payload_tests
}  // namespace qm
