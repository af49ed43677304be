#include <functional>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>

#include "Canvas/Browser/Page/BrowserElementBindings.h"
#include "Canvas/Browser/Page/BrowserPageFixture.h"

namespace qm::test {
namespace {

// The card's side of an element binding: the page's answer is trusted only for the token,
// kind and page it was asked about, and only while the page stays the one bound.
class BrowserElementBindingsCardTest : public BrowserPageTest {
protected:
    // Answers the binding script with the page's answer for the token it carries, changed by `edit`.
    void answerBinding(const std::function<void(QJsonObject&)>& edit = {}) {
        engine->answerScript = [this, edit](const QString& script, quint32) -> std::optional<QVariant> {
            const QString token =
                QRegularExpression(QStringLiteral("const token = \"([0-9a-f-]{36})\";")).match(script).captured(1);
            QJsonObject answer{{"ok", true},
                               {"boundURL", kReaderPublicPage},
                               {"token", token},
                               {"kind", "field"},
                               {"label", "search"},
                               {"fingerprint", "{\"kind\":\"field\"}"},
                               {"tag", "input"},
                               {"inputType", "search"},
                               {"role", ""},
                               {"href", "ignored"},
                               {"hasForm", true},
                               {"fieldName", "q"},
                               {"formAction", kReaderPublicPage + "/go"},
                               {"formMethod", "get"}};
            if (edit) edit(answer);
            return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        };
    }
    std::optional<BrowserElementBinding> bind(const QString& query = QStringLiteral("  Search Box\n")) {
        return QCoro::waitFor(model->automationBinding(BrowserElementKind::field, query));
    }
};

TEST_F(BrowserElementBindingsCardTest, TheBindingDescribesTheElementThePageBoundUnderItsToken) {
    showPage(kReaderPublicPage);
    answerBinding();
    const std::optional<BrowserElementBinding> bound = bind();
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->url, kReaderPublicPage);
    EXPECT_EQ(bound->generation, qint64(generation()));
    EXPECT_EQ(bound->kind, BrowserElementKind::field);
    EXPECT_EQ(
        bound->fingerprintSHA256,
        QString::fromLatin1(QCryptographicHash::hash("{\"kind\":\"field\"}", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(bound->label, QStringLiteral("search"));
    EXPECT_EQ(bound->name, QStringLiteral("q"));
    EXPECT_EQ(bound->formAction, kReaderPublicPage + QStringLiteral("/go"));
    EXPECT_TRUE(bound->href.isEmpty());  // only an anchor has one
    EXPECT_TRUE(bound->hasForm);
    ASSERT_EQ(engine->scripts.size(), 1);
    EXPECT_EQ(engine->scripts[0].world, BrowserEngine::automationWorld);
    // The words go in trimmed, lower-cased and quoted, as data.
    EXPECT_TRUE(engine->scripts[0].source.contains(QStringLiteral("const needle = \"search box\";")));
}

TEST_F(BrowserElementBindingsCardTest, AnAnswerForAnotherTokenKindOrPageBindsNothing) {
    const QList<std::pair<const char*, std::function<void(QJsonObject&)>>> cases{
        {"another token", [](QJsonObject& a) { a["token"] = QUuid::createUuid().toString(QUuid::WithoutBraces); }},
        {"another kind", [](QJsonObject& a) { a["kind"] = "click"; }},
        {"another page", [](QJsonObject& a) { a["boundURL"] = kReaderPublicPage + "/other"; }},
        {"not ok", [](QJsonObject& a) { a["ok"] = false; }},
        {"no fingerprint", [](QJsonObject& a) { a.remove("fingerprint"); }},
        {"the page's refusal",
         [](QJsonObject& a) {
             a = QJsonObject{{"error", "No unique editable field matches that request."}};
         }},
    };
    showPage(kReaderPublicPage);
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        answerBinding(edit);
        EXPECT_FALSE(bind().has_value());
    }
}

TEST_F(BrowserElementBindingsCardTest, APageThatChangedOrIsNotPublicBindsNothing) {
    // Another navigation starts while the page answers.
    showPage(kReaderPublicPage);
    answerBinding();
    engine->holdsScriptAnswers = true;
    std::optional<std::optional<BrowserElementBinding>> result;
    auto waiting = [&]() -> QCoro::Task<> {
        result = co_await model->automationBinding(BrowserElementKind::field, QStringLiteral("search"));
    };
    auto running = waiting();
    ASSERT_TRUE(waitUntil([&] { return !engine->heldScriptAnswers.isEmpty(); }));
    showPage(kReaderPublicPage);
    engine->holdsScriptAnswers = false;
    const auto answer = engine->answerScript(engine->scripts.last().source, BrowserEngine::automationWorld);
    engine->heldScriptAnswers.takeFirst()(*answer, true);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());

    // A private page is never asked.
    showPage(kReaderPrivatePage);
    const qsizetype asked = engine->scripts.size();
    EXPECT_FALSE(bind().has_value());
    EXPECT_EQ(engine->scripts.size(), asked);
}

// Fill and bound search touch no page before their guards pass.
TEST_F(BrowserElementBindingsCardTest, ACancelledOrUnboundActionNeverReachesThePage) {
    showPage(kReaderPublicPage);
    const qint64 bound = qint64(generation());
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    const QJsonObject stopped{{"status", "cancelled"}, {"verified", false}};
    EXPECT_EQ(QCoro::waitFor(automation->fillField(QStringLiteral("x"), false, kReaderPublicPage, bound,
                                                   QStringLiteral("token"), cancelled)),
              stopped);
    EXPECT_EQ(QCoro::waitFor(automation->navigateBoundSearch(QStringLiteral("x"), kReaderPublicPage, bound,
                                                             QStringLiteral("token"), QStringLiteral("q"),
                                                             kReaderPublicPage, QStringLiteral("get"), cancelled)),
              stopped);
    // Another page since the binding.
    showPage(kReaderPublicPage);
    const QJsonObject moved = QCoro::waitFor(
        automation->fillField(QStringLiteral("x"), true, kReaderPublicPage, bound, QStringLiteral("token"), {}));
    EXPECT_EQ(moved.value("error"), QJsonValue("The browser page changed before the action, so Quillmere stopped."));
    EXPECT_TRUE(engine->scripts.isEmpty());
}

}  // namespace
}  // namespace qm::test
