#include <gtest/gtest.h>

#include <QJsonObject>

#include "Agents/Chat/Adapters/AgentChatClientInfo.h"
#include "Agents/Chat/Adapters/AgentChatConversationIntent.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"

namespace qm::agentchatcontractvaluestests {
namespace {

using Intent = AgentChatConversationIntent;

TEST(AgentChatClientInfo, NamesTheApplicationWithItsVersionOrDev) {
    struct Case {
        QString applicationVersion;
        QString version;
    };
    for (const auto& c : {Case{"", "dev"}, Case{"1.4.2", "1.4.2"}}) {
        EXPECT_EQ(AgentChatClientInfo::version(c.applicationVersion), c.version);
        const QJsonObject expected{{"name", "Quillmere"}, {"title", "Quillmere"}, {"version", c.version}};
        EXPECT_EQ(AgentChatClientInfo::payload(c.applicationVersion), expected);
    }
}

TEST(AgentChatConversationIntent, EqualOnlyInCaseAndPayload) {
    const Intent intents[] = {Intent::new_(),      Intent::new_("a"),   Intent::new_("b"),
                              Intent::resume("a"), Intent::resume("b"), Intent::latest()};
    for (std::size_t i = 0; i < std::size(intents); ++i) {
        for (std::size_t j = 0; j < std::size(intents); ++j) EXPECT_EQ(intents[i] == intents[j], i == j) << i << j;
    }
    EXPECT_EQ(Intent::new_(), Intent::new_(std::nullopt));
    EXPECT_EQ(Intent::latest(), Intent::latest());
}

TEST(AgentChatLaunchContext, IsComparedFieldByField) {
    AgentChatLaunchContext context{AgentKind::claude, "/usr/bin/claude", "/p", "Fix login", {}, Intent::latest()};
    AgentChatLaunchContext other = context;
    EXPECT_EQ(context, other);
    other.intent = Intent::new_();
    EXPECT_NE(context, other);
}

}  // namespace
}  // namespace qm::agentchatcontractvaluestests
