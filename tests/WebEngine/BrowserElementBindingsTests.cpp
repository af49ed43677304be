#include <optional>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVariant>

#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserElementBindings.h"
#include "Support/TestSupport.h"
#include "WebEngine/WebEngineCardTest.h"

namespace qm::test {
namespace {

class BrowserElementBindingsTest : public WebEngineCardTest {
protected:
    std::optional<BrowserElementBinding> bind(BrowserElementKind kind, const QString& query) {
        return QCoro::waitFor(automation->automationBinding(kind, query));
    }
    // Runs `script` in the card's automation world: its answer as text, or none.
    std::optional<QString> automationScript(const QString& script) {
        std::optional<QString> answer;
        bool done = false;
        card->engine()->runJavaScript(script, BrowserEngine::automationWorld, [&](const QVariant& value, bool ok) {
            if (ok) answer = value.toString();
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return answer;
    }
    // What the page's runtime answers when the token is used as `kind`: "ok" or its error.
    QString consume(const QString& token, const QString& kind) {
        const QString script = QStringLiteral(
                                   "(() => { const r = window.__quillmereDOMRuntime.consume(%1, %2); "
                                   "return r.error || 'ok'; })()")
                                   .arg(BrowserNodeModel::jsonString(token), BrowserNodeModel::jsonString(kind));
        return automationScript(script).value_or(QStringLiteral("no answer"));
    }
    QJsonObject scroll(const QString& direction, std::optional<QString> expected = std::nullopt) {
        return QCoro::waitFor(automation->scroll(direction, expected.value_or(address()), generation(), {}));
    }
};

TEST_F(BrowserElementBindingsTest, TheUsersWordsBindExactlyOneFieldOrControl) {
    struct Case {
        const char* name;
        const char* body;
        BrowserElementKind kind;
        const char* query;
        // The bound element's label and id, or none when nothing may bind.
        std::optional<std::pair<const char*, const char*>> bound;
    };
    const QList<Case> cases{
        {"a search box found by word overlap",
         "<textarea name=q id=box aria-label=Search></textarea><input id=other>",
         BrowserElementKind::field,
         "google search field",
         {{"q", "box"}}},
        {"the exact descriptor before a longer one",
         "<input id=first placeholder=Email><input id=second placeholder='Email confirmation'>",
         BrowserElementKind::field,
         "  Email\n",
         {{"email", "first"}}},
        {"no words and a focused field",
         "<input id=a placeholder=One><input id=b placeholder=Two autofocus>",
         BrowserElementKind::field,
         "",
         {{"two", "b"}}},
        {"no words and nothing focused", "<input id=a placeholder=One><input id=b placeholder=Two>",
         BrowserElementKind::field, "", std::nullopt},
        {"two fields alike", "<input id=a placeholder='Name one'><input id=b placeholder='Name two'>",
         BrowserElementKind::field, "name", std::nullopt},
        {"hidden and disabled fields never bind",
         "<input id=a placeholder=Code style='display:none'><input id=b placeholder=Code disabled>",
         BrowserElementKind::field, "code", std::nullopt},
        {"the exact control text wins",
         "<button id=a>Save</button><button id=b>Save copy</button>",
         BrowserElementKind::click,
         "save",
         {{"save", "a"}}},
        {"a control's whole text inside the words",
         "<button id=a>Learn more</button><button id=b>Close</button>",
         BrowserElementKind::click,
         "click learn more in the example panel",
         {{"learn more", "a"}}},
        {"a tie of equal word counts", "<button id=a>Open</button><button id=b>Now</button>", BrowserElementKind::click,
         "open it now", std::nullopt},
    };
    int page = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(show(QStringLiteral("/bind/%1").arg(++page), QString::fromUtf8(c.body)));
        const std::optional<BrowserElementBinding> bound = bind(c.kind, QString::fromUtf8(c.query));
        ASSERT_EQ(bound.has_value(), c.bound.has_value());
        if (!bound) continue;
        EXPECT_EQ(bound->label, QString::fromUtf8(c.bound->first));
        EXPECT_EQ(bound->url, address());
        EXPECT_EQ(bound->generation, generation());
        EXPECT_EQ(bound->kind, c.kind);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(bound->fingerprintSHA256).hasMatch());
        const std::optional<QString> id =
            automationScript(QStringLiteral("window.__quillmereDOMRuntime.bindings.get(%1).node.id")
                                 .arg(BrowserNodeModel::jsonString(bound->token)));
        EXPECT_EQ(id, std::optional<QString>(QString::fromUtf8(c.bound->second)));
    }
}

// A page cannot answer for its form's address or method with fields of those names, nor
// reach the bindings from its own scripts.
TEST_F(BrowserElementBindingsTest, AFieldsFormIsDescribedAsItIsAndThePageCannotReachTheBindings) {
    ASSERT_TRUE(show(QStringLiteral("/form"),
                     QStringLiteral("<form action='/search' method=post><input name=q placeholder=Search>"
                                    "<input type=hidden name=action value='https://elsewhere.example/'>"
                                    "<input type=hidden name=method value=get></form>")));
    const std::optional<BrowserElementBinding> bound = bind(BrowserElementKind::field, QStringLiteral("search"));
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->hasForm);
    EXPECT_EQ(bound->name, QStringLiteral("q"));
    EXPECT_EQ(bound->tag, QStringLiteral("input"));
    EXPECT_EQ(bound->formAction, kWebEngineCardHost + QStringLiteral("/search"));
    EXPECT_EQ(bound->formMethod, QStringLiteral("post"));
    EXPECT_TRUE(bound->href.isEmpty());

    std::optional<QString> seen;
    bool done = false;
    card->engine()->runJavaScript(QStringLiteral("typeof window.__quillmereDOMRuntime"), BrowserEngine::pageWorld,
                                  [&](const QVariant& value, bool) {
                                      seen = value.toString();
                                      done = true;
                                  });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(seen, std::optional<QString>(QStringLiteral("undefined")));
}

TEST_F(BrowserElementBindingsTest, ATokenActsOnceOnAnUnchangedElementAndTheOldestOfMoreThan32Goes) {
    ASSERT_TRUE(show(QStringLiteral("/tokens"), QStringLiteral("<input id=f placeholder=Name><button>Go</button>")));
    const QString missing = QStringLiteral("The exact one-use DOM binding is missing or was already used.");
    const std::optional<BrowserElementBinding> field = bind(BrowserElementKind::field, QStringLiteral("name"));
    ASSERT_TRUE(field);
    EXPECT_EQ(consume(field->token, QStringLiteral("field")), QStringLiteral("ok"));
    EXPECT_EQ(consume(field->token, QStringLiteral("field")), missing);

    // Used as the other kind, a token is refused and spent all the same.
    const std::optional<BrowserElementBinding> click = bind(BrowserElementKind::click, QStringLiteral("go"));
    ASSERT_TRUE(click);
    EXPECT_EQ(consume(click->token, QStringLiteral("field")), missing);
    EXPECT_EQ(consume(click->token, QStringLiteral("click")), missing);

    // The element changed after it was bound.
    const std::optional<BrowserElementBinding> changed = bind(BrowserElementKind::field, QStringLiteral("name"));
    ASSERT_TRUE(changed);
    ASSERT_TRUE(automationScript(QStringLiteral("document.getElementById('f').placeholder = 'Full name'; 'done'")));
    EXPECT_EQ(consume(changed->token, QStringLiteral("field")),
              QStringLiteral("The bound DOM target changed before the action."));

    // Thirty-three bindings: the first is gone, the second still there.
    QStringList tokens;
    for (int i = 0; i < 33; ++i) {
        const std::optional<BrowserElementBinding> one = bind(BrowserElementKind::click, QStringLiteral("go"));
        ASSERT_TRUE(one);
        tokens.append(one->token);
    }
    EXPECT_EQ(automationScript(QStringLiteral("String(window.__quillmereDOMRuntime.bindings.size)")),
              std::optional<QString>(QStringLiteral("32")));
    EXPECT_EQ(consume(tokens.first(), QStringLiteral("click")), missing);
    EXPECT_EQ(consume(tokens.at(1), QStringLiteral("click")), QStringLiteral("ok"));
}

TEST_F(BrowserElementBindingsTest, AScrollIsReportedOnlyWhenTheSettledPositionMovedAsAsked) {
    ASSERT_TRUE(show(QStringLiteral("/tall"), QStringLiteral("<div style='height:5000px'>tall</div>")));
    const QString met = QStringLiteral("The bound page's settled scroll position was read back.");
    QJsonObject result = scroll(QStringLiteral("Down"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result.value("note"), QJsonValue(met));
    EXPECT_EQ(result.value("scrolled"), QJsonValue("down"));
    EXPECT_GT(result.value("settled_y").toDouble(), 0);

    result = scroll(QStringLiteral("bottom"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded"));
    const double bottom = result.value("maximum_y").toDouble();
    EXPECT_NEAR(result.value("settled_y").toDouble(), bottom, 2);
    // Down from the bottom stays there, and that is what was asked.
    EXPECT_EQ(scroll(QStringLiteral("down")).value("status"), QJsonValue("succeeded"));
    result = scroll(QStringLiteral("top"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded"));
    EXPECT_EQ(result.value("settled_y").toDouble(), 0);

    EXPECT_EQ(
        scroll(QStringLiteral("down"), kWebEngineCardHost + QStringLiteral("/elsewhere")),
        (QJsonObject{{"error", "The page changed before the scroll."}, {"status", "failed"}, {"verified", false}}));

    // A page that puts itself back at the top.
    ASSERT_TRUE(show(QStringLiteral("/sticky"),
                     QStringLiteral("<div style='height:5000px'>tall</div>"
                                    "<script>addEventListener('scroll', () => scrollTo(0, 0))</script>")));
    result = scroll(QStringLiteral("down"));
    EXPECT_EQ(result.value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(result.value("note"), QJsonValue("The page accepted the scroll request, but its settled position did "
                                               "not match the requested direction."));
}

TEST_F(BrowserElementBindingsTest, AFilledFieldIsReadBackAndItsTokenServesOnce) {
    ASSERT_TRUE(show(QStringLiteral("/fill"), QStringLiteral("<input name=q placeholder=Search>")));
    const std::optional<BrowserElementBinding> bound = bind(BrowserElementKind::field, QStringLiteral("search"));
    ASSERT_TRUE(bound);
    const auto fill = [&](const QString& token, bool submit) {
        return QCoro::waitFor(
            automation->fillField(QStringLiteral("blue river"), submit, bound->url, bound->generation, token, {}));
    };
    const QJsonObject filled = fill(bound->token, false);
    EXPECT_EQ(filled.value("status"), QJsonValue("succeeded")) << QJsonDocument(filled).toJson().toStdString();
    EXPECT_EQ(filled.value("note"), QJsonValue("The field value was read back on the bound page."));
    EXPECT_EQ(filled.value("field"), QJsonValue("Search"));
    EXPECT_EQ(filled.value("submission_requested"), QJsonValue(false));
    EXPECT_EQ(automationScript(QStringLiteral("document.querySelector('input').value")),
              std::optional<QString>(QStringLiteral("blue river")));
    EXPECT_EQ(fill(bound->token, false),
              (QJsonObject{{"error", "The exact one-use DOM binding is missing or was already used."},
                           {"status", "failed"},
                           {"verified", false}}));

    // A page that rewrites what is typed: nothing is claimed, nothing sent.
    ASSERT_TRUE(show(QStringLiteral("/upper"),
                     QStringLiteral("<form action=/found><input name=q placeholder=Search></form><script>"
                                    "document.querySelector('input').addEventListener('input', e => "
                                    "{ e.target.value = e.target.value.toUpperCase(); })</script>")));
    const std::optional<BrowserElementBinding> upper = bind(BrowserElementKind::field, QStringLiteral("search"));
    ASSERT_TRUE(upper);
    const QJsonObject rewritten = QCoro::waitFor(
        automation->fillField(QStringLiteral("blue river"), true, upper->url, upper->generation, upper->token, {}));
    EXPECT_EQ(rewritten.value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(rewritten.value("field_value_verified"), QJsonValue(false));
    EXPECT_EQ(rewritten.value("submission_requested"), QJsonValue(false));
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/found")), 0);
}

// Sent by its form, or by Enter where there is no form: proven once the next page carries the value.
TEST_F(BrowserElementBindingsTest, ASubmittedFieldIsProvenByTheNextPageCarryingItsValue) {
    world.fixture.setPage(QStringLiteral("/found"),
                          HttpsFixture::htmlPage(QStringLiteral("Found"), QStringLiteral("found")));
    const QList<std::pair<const char*, QString>> pages{
        {"a form", QStringLiteral("<form action=/found><input name=q placeholder=Search>"
                                  "<input type=hidden name=requestSubmit value=hidden></form>")},
        {"Enter outside a form",
         QStringLiteral("<input id=q placeholder=Search><script>q.addEventListener('keydown', e => { if (e.key === "
                        "'Enter') location.href = '/found?term=' + encodeURIComponent(q.value); })</script>")},
    };
    int page = 0;
    for (const auto& [name, body] : pages) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(show(QStringLiteral("/submit/%1").arg(++page), body));
        const std::optional<BrowserElementBinding> bound = bind(BrowserElementKind::field, QStringLiteral("search"));
        ASSERT_TRUE(bound);
        const QJsonObject sent = QCoro::waitFor(
            automation->fillField(QStringLiteral("blue river"), true, bound->url, bound->generation, bound->token, {}));
        EXPECT_EQ(sent.value("status"), QJsonValue("succeeded")) << QJsonDocument(sent).toJson().toStdString();
        EXPECT_EQ(sent.value("note"), QJsonValue("The confirmed field submission settled at a safe same-origin page "
                                                 "carrying the exact bound value."));
        EXPECT_EQ(sent.value("submission_requested"), QJsonValue(true));
        EXPECT_EQ(sent.value("verification_source_generation"), QJsonValue(bound->generation));
        EXPECT_EQ(sent.value("verification_current_generation"), QJsonValue(bound->generation + 1));
        EXPECT_EQ(sent.value("verification_committed_generation"), QJsonValue(bound->generation + 1));
        EXPECT_EQ(sent.value("verification_policy_allowed"), QJsonValue(true));
        EXPECT_EQ(sent.value("verification_current_matches_committed"), QJsonValue(true));
        EXPECT_TRUE(sent.value("verification_loading").isBool());
        EXPECT_TRUE(address().startsWith(kWebEngineCardHost + QStringLiteral("/found?")));
    }
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/found")), 2);
}

// The card sends the search itself: one same-origin GET request built from the bound form,
// proven by where it settled.
TEST_F(BrowserElementBindingsTest, ABoundSearchLoadsItsOwnRequestAndProvesItsQuery) {
    world.fixture.setPage(QStringLiteral("/search"),
                          HttpsFixture::htmlPage(QStringLiteral("Results"), QStringLiteral("r")));
    world.fixture.setPage(QStringLiteral("/drop"),
                          HttpsFixture::redirect(kWebEngineCardHost + QStringLiteral("/landing")));
    world.fixture.setPage(QStringLiteral("/landing"),
                          HttpsFixture::htmlPage(QStringLiteral("Landing"), QStringLiteral("l")));
    const auto search = [&](const BrowserElementBinding& bound, const QString& text) {
        return QCoro::waitFor(automation->navigateBoundSearch(text, bound.url, bound.generation, bound.token,
                                                              bound.name, bound.formAction, bound.formMethod, {}));
    };
    const auto bindSearchField = [&](const QString& path,
                                     const QString& action) -> std::optional<BrowserElementBinding> {
        if (!show(path,
                  QStringLiteral("<form action=%1 method=GET><input name=q placeholder=Search></form>").arg(action)))
            return std::nullopt;
        return bind(BrowserElementKind::field, QStringLiteral("search"));
    };

    const std::optional<BrowserElementBinding> bound =
        bindSearchField(QStringLiteral("/find"), QStringLiteral("/search"));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->formMethod, QStringLiteral("get"));
    const QJsonObject found = search(*bound, QStringLiteral("a+b c"));
    EXPECT_EQ(found.value("status"), QJsonValue("succeeded")) << QJsonDocument(found).toJson().toStdString();
    EXPECT_EQ(found.value("note"),
              QJsonValue("The controlled search finished navigating to its exact requested destination."));
    EXPECT_EQ(found.value("requested_url"), QJsonValue(kWebEngineCardHost + QStringLiteral("/search?q=a%2Bb%20c")));
    EXPECT_EQ(found.value("requested_field"), QJsonValue("q"));
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/search?q=a%2Bb%20c")), 1);
    const std::optional<BrowserElementBinding> dropping =
        bindSearchField(QStringLiteral("/find2"), QStringLiteral("/drop"));
    ASSERT_TRUE(dropping);
    const QJsonObject dropped = search(*dropping, QStringLiteral("blue river"));
    EXPECT_EQ(dropped.value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(dropped.value("note"), QJsonValue("The controlled search destination changed its bound query."));

    // The bound form no longer as the binding recorded it: nothing is sent, and the token is spent.
    const std::optional<BrowserElementBinding> other =
        bindSearchField(QStringLiteral("/find3"), QStringLiteral("/search"));
    ASSERT_TRUE(other);
    BrowserElementBinding recorded = *other;
    recorded.formMethod = QStringLiteral("POST");
    const int before = world.fixture.requestCount(QStringLiteral("/search"));
    EXPECT_EQ(search(recorded, QStringLiteral("blue river")),
              (QJsonObject{{"error", "The bound search structure changed before navigation."},
                           {"status", "failed"},
                           {"verified", false}}));
    EXPECT_EQ(search(*other, QStringLiteral("blue river")).value("error"),
              QJsonValue("The exact one-use DOM binding is missing or was already used."));
    // The page's own form changed after binding: its field is no longer the one bound.
    const std::optional<BrowserElementBinding> changed = bind(BrowserElementKind::field, QStringLiteral("search"));
    ASSERT_TRUE(changed);
    ASSERT_TRUE(
        automationScript(QStringLiteral("document.querySelector('form').setAttribute('method', 'post'); 'ok'")));
    EXPECT_EQ(search(*changed, QStringLiteral("blue river")).value("error"),
              QJsonValue("The bound DOM target changed before the action."));
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/search")), before);
    EXPECT_EQ(address(), kWebEngineCardHost + QStringLiteral("/find3"));
}

}  // namespace
}  // namespace qm::test
