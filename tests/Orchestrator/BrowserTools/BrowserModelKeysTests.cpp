// The gate's "_" keys come from the gate alone: a model that sends them, through the one road
// every call takes (the gate, then the router), never steers a card with them.
#include <algorithm>

#include <QJsonArray>
#include <QRegularExpression>

#include "BrowserToolsFixture.h"

namespace qm::test {
namespace {

using BrowserModelKeysTest = BrowserToolsTest;

const QRegularExpression kBindingToken(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The page of the front card as its scripts answer: a reading, and one search field that binds
// (the token is the one the card put in its binding script).
void answerAsTheFrontPage(ScriptedBrowserEngine& engine, std::shared_ptr<QString> boundToken) {
    engine.answerScript = [boundToken](const QString& script, quint32) -> std::optional<QVariant> {
        const QRegularExpressionMatch token = kBindingToken.match(script);
        if (token.hasMatch() && boundToken->isEmpty()) *boundToken = token.captured();
        if (token.hasMatch())
            return compact({{"ok", true},
                            {"boundURL", kFrontPage},
                            {"token", *boundToken},
                            {"kind", "field"},
                            {"label", "Search"},
                            {"fingerprint", "input|search|q"},
                            {"tag", "input"},
                            {"inputType", "search"},
                            {"role", "searchbox"},
                            {"hasForm", true},
                            {"fieldName", "q"},
                            {"formAction", "https://pub.quillmere-fixture.net/search"},
                            {"formMethod", "get"}});
        return compact({{"title", "Front page"}, {"url", kFrontPage}, {"links", QJsonArray{}}, {"text", "Rivers"}});
    };
}

TEST_F(BrowserModelKeysTest, ABindingKeyTheModelSentNeverReachesTheCard) {
    const struct {
        const char* label;
        ToolName tool;
        QJsonObject args;
        QString words;
    } cases[] = {
        {"a page generation and address for a read",
         ToolName::readBrowserPage,
         {{"browser", "front"},
          {"_resolved_page_generation", 987654321},
          {"_resolved_page_url", "https://evil.example.org/"}},
         "read the front page"},
        {"a safe-search mark and an element token for a fill",
         ToolName::browserFill,
         {{"browser", "front"},
          {"field", "search"},
          {"text", "rivers"},
          {"submit", false},
          {"_resolved_dom_safe_search_navigation", true},
          {"_resolved_dom_token", "model-token"},
          {"_resolved_href", "https://evil.example.org/"}},
         "type rivers into the search field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        ScriptedBrowserEngine& engine = engineOf(front);
        auto boundToken = std::make_shared<QString>();
        answerAsTheFrontPage(engine, boundToken);
        RunningCall call(orchestrator->execute(wireName(c.tool), c.args, trustedWords(c.words)));
        const QJsonObject result = call.result();
        EXPECT_FALSE(result.value("error").toString().contains("changed")) << json(result);
        EXPECT_TRUE(engine.loads.isEmpty());
        EXPECT_TRUE(engineOf(back).scripts.isEmpty());
        for (const ScriptedBrowserEngine::Script& script : engine.scripts) {
            EXPECT_FALSE(script.source.contains("model-token"));
            EXPECT_FALSE(script.source.contains("evil.example.org"));
            // Long enough that no token the card makes holds it by chance.
            EXPECT_FALSE(script.source.contains("987654321"));
        }
        if (c.tool == ToolName::readBrowserPage) {
            EXPECT_EQ(result.value("title"), "Front page") << json(result);
            continue;
        }
        // The fill ran with the card's own token, as a plain fill: no search navigation began.
        ASSERT_FALSE(boundToken->isEmpty());
        const bool filledWithBoundToken = std::any_of(engine.scripts.begin(), engine.scripts.end(), [&](const auto& s) {
            return s.source.contains(*boundToken) && s.source.contains("rivers");
        });
        EXPECT_TRUE(filledWithBoundToken);
    }
}

}  // namespace
}  // namespace qm::test
