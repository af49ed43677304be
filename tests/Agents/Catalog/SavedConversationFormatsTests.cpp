// Each agent's saved-conversation shapes, as lines and objects the catalog hands over.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Catalog/SavedConversationFormats.h"

namespace qm::TerminalPresentationPolicy {
namespace {

const QDateTime kModified = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray claudeUser(const QString& text, bool meta = false) {
    return line({{"type", "user"}, {"isMeta", meta}, {"message", QJsonObject{{"content", text}}}});
}

TEST(SavedConversationFormats, ClaudeCodeIsTitledByCustomTitleSummaryOrFirstPromptAndNamedByItsAgent) {
    const QByteArray summary = line({{"type", "summary"}, {"summary", "Fixing the login"}});
    const auto customTitle = [](const char* title) { return line({{"type", "custom-title"}, {"customTitle", title}}); };
    const QByteArray agentName = line({{"type", "agent-name"}, {"agentName", "Zeno"}});
    const struct {
        const char* label;
        QList<QByteArray> lines;
        std::optional<QString> title;
        std::optional<QString> codename;
    } cases[] = {
        {"only meta and tagged prompts",
         {claudeUser("run it", true), claudeUser("<command>ls</command>"), "garbage"},
         std::nullopt,
         std::nullopt},
        {"a first prompt", {claudeUser("<x>"), claudeUser("  run the\ntests ")}, "run the tests", std::nullopt},
        {"a custom title equal to the agent name",
         {agentName, customTitle("Zeno"), summary},
         "Fixing the login",
         "Zeno"},
        {"a custom title beside the agent name",
         {agentName, customTitle("Login work"), claudeUser("x")},
         "Login work",
         "Zeno"},
        {"a code-name custom title", {customTitle("Iris"), claudeUser("write docs")}, "write docs", "Iris"},
        {"a code-name custom title alone", {customTitle("Iris")}, std::nullopt, std::nullopt},
        {"a custom title after summary and prompt is never read",
         {summary, claudeUser("write docs"), customTitle("Late title")},
         "Fixing the login",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = claudeConversation(c.lines, "s1", kModified, QStringLiteral("/p"));
        ASSERT_EQ(found.has_value(), c.title.has_value());
        if (!found) continue;
        EXPECT_EQ(found->title, *c.title);
        EXPECT_EQ(found->codename, c.codename);
        EXPECT_EQ(found->id, "s1");
        EXPECT_EQ(found->updatedAt, kModified);
        EXPECT_EQ(found->directory, "/p");
        EXPECT_EQ(found->resumeBlockReason, std::nullopt);
    }
}

TEST(SavedConversationFormats, CodexReadsTheSessionMetaThenTheFirstRealPrompt) {
    const auto meta = [](QJsonObject payload) {
        if (!payload.contains("id")) payload.insert("id", "t1");
        return line({{"type", "session_meta"}, {"payload", payload}});
    };
    const QByteArray prompt =
        line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", "run the tests"}}}});
    const QByteArray responsePrompt =
        line({{"type", "response_item"},
              {"payload",
               QJsonObject{{"type", "message"},
                           {"role", "user"},
                           {"content", QJsonArray{QJsonObject{{"type", "input_text"}, {"text", "from item"}}}}}}});
    const QByteArray instructions =
        line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", "<env>x</env>"}}}});
    const struct {
        const char* label;
        QList<QByteArray> lines;
        bool requireTitle;
        std::optional<QString> title;
    } cases[] = {
        {"not a session meta first", {prompt, meta({})}, false, std::nullopt},
        {"a sub-agent's thread", {meta({{"source", QJsonObject{{"subagent", "x"}}}}), prompt}, false, std::nullopt},
        {"a child thread", {meta({{"parent_thread_id", "p"}}), prompt}, false, std::nullopt},
        {"a null parent is no parent", {meta({{"parent_thread_id", QJsonValue::Null}}), prompt}, true, "run the tests"},
        {"an empty thread name hides the name",
         {meta({{"thread_name", ""}, {"name", "Named"}}), instructions, prompt},
         true,
         "run the tests"},
        {"the name when there is no thread name", {meta({{"name", "Named"}}), prompt}, true, "Named"},
        {"a response item prompt", {meta({{"session_id", "ignored"}}), responsePrompt}, true, "from item"},
        {"no title, none required", {meta({})}, false, ""},
        {"no title, one required", {meta({})}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = codexConversation(c.lines, kModified, c.requireTitle);
        ASSERT_EQ(found.has_value(), c.title.has_value());
        if (found) {
            EXPECT_EQ(found->title, *c.title);
        }
    }
    const auto withCwd = codexConversation(
        {line({{"type", "session_meta"}, {"payload", QJsonObject{{"session_id", "t2"}, {"cwd", "/w"}}}})}, kModified,
        false);
    ASSERT_TRUE(withCwd);
    EXPECT_EQ(withCwd->id, "t2");
    EXPECT_EQ(withCwd->directory, "/w");
}

TEST(SavedConversationFormats, GeminiCursorOpenCodeAndGrok) {
    // Gemini: an empty title passes to the first real user message; the file name names an unnamed chat.
    const QJsonObject chat{{"sessionId", ""},
                           {"title", ""},
                           {"summary", "not this"},
                           {"lastUpdated", "2025-06-15T15:06:40.5Z"},
                           {"messages", QJsonArray{QJsonObject{{"type", "gemini"}, {"content", "hi"}},
                                                   QJsonObject{{"role", "user"}, {"content", "<ctx/>"}},
                                                   QJsonObject{{"type", "user"}, {"content", " add a test "}}}}};
    const auto gemini = geminiConversation(chat, "abc", kModified, QStringLiteral("/p"));
    ASSERT_TRUE(gemini);
    EXPECT_EQ(gemini->id, "abc");
    EXPECT_EQ(gemini->title, "add a test");
    EXPECT_EQ(gemini->updatedAt, QDateTime::fromMSecsSinceEpoch(1'750'000'000'500, Qt::UTC));
    const QJsonObject folded = geminiChatObject(
        {line({{"sessionId", "g1"}, {"summary", "Summed up"}}), line({{"type", "user"}, {"content", "x"}}), "{"});
    EXPECT_EQ(folded.value("messages").toArray().size(), 1);
    EXPECT_EQ(geminiConversation(folded, "f", kModified, {})->title, "Summed up");
    EXPECT_EQ(geminiConversation(folded, "f", kModified, {})->updatedAt, kModified);

    // Cursor: tagged user text still titles the chat.
    const auto cursor = cursorConversation(
        {line({{"role", "assistant"}, {"message", QJsonObject{{"content", "hello"}}}}),
         line({{"role", "user"},
               {"message",
                QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"},
                                                               {"text", "<user_query>\nfix  it\n</user_query>"}}}}}}})},
        "c1", kModified, {});
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->title, "fix it");

    // OpenCode: "sessions" before "data", nested times first, untimed last.
    const QJsonArray sessions{
        QJsonObject{{"id", "o1"}, {"updated", 1'800'000'000}, {"time", QJsonObject{{"updated", 1'600'000'000'000.0}}}},
        QJsonObject{{"id", "o2"}, {"title", "Second"}, {"updated", "1700000000"}, {"path", "/q"}},
        QJsonObject{{"id", "o3"}, {"title", "Untimed"}}, QJsonObject{{"title", "no id"}}};
    QList<ConversationRecord> listed =
        openCodeConversations(QJsonObject{{"sessions", sessions}, {"data", QJsonArray{QJsonObject{{"id", "d"}}}}});
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].id, "o2");
    EXPECT_EQ(listed[0].directory, "/q");
    EXPECT_EQ(listed[1].title, "Untitled session");
    EXPECT_EQ(listed[1].updatedAt, QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
    EXPECT_EQ(listed[2].updatedAt, ConversationRecord::distantPast());
    listed = openCodeConversations(QJsonObject{{"sessions", "x"}, {"data", QJsonArray{QJsonObject{{"id", "d"}}}}});
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id, "d");
    EXPECT_TRUE(openCodeConversations(QJsonValue(3)).isEmpty());

    // Grok: the index before the prompt history; shell commands never title.
    const QHash<QString, QString> index = grokIndexedTitles(
        QJsonArray{QJsonObject{{"session_id", "g1"}, {"title", "Indexed"}}, QJsonObject{{"session_id", "g2"}}});
    EXPECT_EQ(index.size(), 1);
    const QList<QByteArray> history{line({{"session_id", "g1"}, {"prompt", "typed one"}}),
                                    line({{"session_id", "g2"}, {"prompt", "ls -la"}, {"is_bash", true}}),
                                    line({{"session_id", "g3"}, {"prompt", "<tag>"}}),
                                    line({{"session_id", "g3"}, {"prompt", "write docs"}})};
    const QList<ConversationRecord> grok =
        grokConversations({"g1", "g2", "g3"}, {{"g3", kModified}}, history, index, QStringLiteral("/p"));
    ASSERT_EQ(grok.size(), 2);
    EXPECT_EQ(grok[0].id, "g3");
    EXPECT_EQ(grok[0].title, "write docs");
    EXPECT_EQ(grok[1].title, "Indexed");
    EXPECT_EQ(grok[1].updatedAt, ConversationRecord::distantPast());
}

}  // namespace
}  // namespace qm::TerminalPresentationPolicy
