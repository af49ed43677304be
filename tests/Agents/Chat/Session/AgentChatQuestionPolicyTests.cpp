#include <gtest/gtest.h>

#include <optional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "Agents/Chat/Session/AgentChatQuestionPolicy.h"

namespace qm::agentchatquestionpolicytests {
namespace {

namespace Policy = AgentChatQuestionPolicy;
using Option = AgentChatQuestionField::Option;
using Outcome = std::expected<QJsonObject, Policy::InvalidAnswer>;

const QString kCodex = QStringLiteral("item/tool/requestUserInput");
const QString kElicitation = QStringLiteral("mcpServer/elicitation/request");

QJsonObject object(const QString& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.object();
}

Outcome accepted(const QString& json) { return object(json); }
Outcome refused(const QString& text) { return std::unexpected(Policy::InvalidAnswer::field(text)); }

std::string shown(const Outcome& outcome) {
    if (!outcome) return "refused: " + describe(outcome.error()).toStdString();
    return QJsonDocument(*outcome).toJson(QJsonDocument::Compact).toStdString();
}

AgentChatQuestionField field(QString id, QString title, QList<Option> options, bool allowsOther, QString type,
                             bool required = true) {
    AgentChatQuestionField made;
    made.id = std::move(id);
    made.title = std::move(title);
    made.options = std::move(options);
    made.allowsOther = allowsOther;
    made.multiple = type == QLatin1String("array");
    made.required = required;
    made.type = std::move(type);
    return made;
}

TEST(AgentChatQuestionPolicy, ReadsCodexQuestionsWithTheirDefaults) {
    const QJsonObject params = object(R"({"questions":[
        {"id":"q1","header":"Branch","question":"Which one?","isOther":true,"isSecret":false,
         "options":[{"label":"main","description":"stable"},{"description":"no label"},{"label":"dev"}]},
        {"header":7,"options":"none"}]})");
    const AgentChatQuestionRequest request = Policy::request("codex-approval-3", kCodex, params);
    EXPECT_EQ(request.id, "codex-approval-3");
    EXPECT_EQ(request.title, "Codex needs your input");
    EXPECT_EQ(request.method, kCodex);
    EXPECT_EQ(request.url, std::nullopt);
    EXPECT_EQ(request.schemaJSON, std::nullopt);
    ASSERT_EQ(request.fields.size(), 2);
    AgentChatQuestionField branch =
        field("q1", "Branch", {{"main", "main", "stable"}, {"dev", "dev", ""}}, true, "string");
    branch.detail = "Which one?";
    EXPECT_EQ(request.fields[0], branch);

    const AgentChatQuestionField& bare = request.fields[1];
    EXPECT_EQ(bare.title, "Question");
    EXPECT_EQ(bare.detail, "");
    EXPECT_TRUE(bare.options.isEmpty());
    EXPECT_TRUE(bare.required);
    EXPECT_FALSE(bare.allowsOther || bare.secret || bare.multiple);
    // A question without an id gets a fresh upper-case UUID each time.
    const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(bare.id).hasMatch()) << bare.id.toStdString();
    EXPECT_NE(Policy::request("x", kCodex, params).fields[1].id, bare.id);

    for (const char* questions : {R"({"questions":{"id":"q"}})", R"({"questions":[{"id":"q"},"text"]})", "{}"})
        EXPECT_TRUE(Policy::request("x", kCodex, object(questions)).fields.isEmpty()) << questions;
}

TEST(AgentChatQuestionPolicy, ChecksCodexAnswersAndSendsThemUnchanged) {
    const AgentChatQuestionRequest request = Policy::request(
        "c", kCodex,
        object(R"({"questions":[{"id":"q1","header":"Branch","options":[{"label":"main"},{"label":"dev"}]}]})"));
    AgentChatQuestionRequest open = request;
    open.fields = {field("q1", "Branch", {{"main", "main", ""}}, true, "string"),
                   field("q2", "Note", {}, true, "string", false)};
    const struct {
        const AgentChatQuestionRequest& request;
        Policy::Answers answers;
        bool cancelled;
        Outcome expected;
    } cases[]{
        {request, {{"q1", {"  "}}}, false, refused(u"Answer \u2018Branch\u2019 first."_qs)},
        {request, {}, false, refused(u"Answer \u2018Branch\u2019 first."_qs)},
        {request, {{"q1", {"dev", "\n"}}}, false, refused(u"Answer \u2018Branch\u2019 first."_qs)},
        {request, {{"q1", {"x"}}}, false, refused(u"Choose one of the options for \u2018Branch\u2019."_qs)},
        {request, {{"q1", {"dev", "x"}}}, false, refused(u"Choose one of the options for \u2018Branch\u2019."_qs)},
        {request, {{"q1", {"dev"}}}, false, accepted(R"({"answers":{"q1":{"answers":["dev"]}}})")},
        {request, {{"q1", {"main", "dev"}}}, false, accepted(R"({"answers":{"q1":{"answers":["main","dev"]}}})")},
        {request, {{"q1", {"dev"}}}, true, accepted(R"({"answers":{}})")},
        // Other answers allowed: any text that is not blank, spaces kept; every field required.
        {open,
         {{"q1", {" own words "}}, {"q2", {"n"}}},
         false,
         accepted(R"({"answers":{"q1":{"answers":[" own words "]},"q2":{"answers":["n"]}}})")},
        {open, {{"q1", {"main"}}}, false, refused(u"Answer \u2018Note\u2019 first."_qs)},
    };
    for (const auto& [asked, answers, cancelled, expected] : cases) {
        const Outcome outcome = Policy::response(asked, answers, cancelled);
        EXPECT_EQ(outcome, expected) << shown(outcome);
    }
}

TEST(AgentChatQuestionPolicy, BuildsAFormFieldPerPropertyInNameOrder) {
    const QJsonObject params = object(R"({"message":"Deploy settings","requestedSchema":{
        "type":"object","required":["b","z"],
        "properties":{
          "b":{"type":"boolean","title":"Confirm","enum":["x"]},
          "a":{"type":"string","description":"Your key","format":"password"},
          "c":{"type":"string","enum":["r","g"],"enumNames":["Red"]},
          "d":{"type":"array","items":{"oneOf":[{"const":"1","title":"One"},{"const":2},{"const":"3"}],
                                      "anyOf":[{"const":"unused"}]}},
          "e":{"anyOf":[{"const":"k"}]},
          "f":{"type":"array","items":"none","enum":["top"]},
          "\u00e9":{"type":"integer"},
          "Z":{"type":"number"}}}})");
    const AgentChatQuestionRequest request = Policy::request("m-1", kElicitation, params);
    EXPECT_EQ(request.title, "Deploy settings");
    EXPECT_EQ(request.url, std::nullopt);
    AgentChatQuestionField secretKey = field("a", "a", {}, true, "string", false);
    secretKey.detail = "Your key";
    secretKey.secret = true;
    const QList<AgentChatQuestionField> expected{
        field("Z", "Z", {}, true, "number", false),
        secretKey,
        field("b", "Confirm", {{"true", "Yes", ""}, {"false", "No", ""}}, false, "boolean"),
        field("c", "c", {{"r", "Red", ""}, {"g", "g", ""}}, false, "string", false),
        field("d", "d", {{"1", "One", ""}, {"3", "3", ""}}, false, "array", false),
        field("e", "e", {{"k", "k", ""}}, false, "string", false),
        field("f", "f", {}, true, "array", false),
        field(u"\u00e9"_qs, u"\u00e9"_qs, {}, true, "integer", false),
    };
    EXPECT_EQ(request.fields, expected);
}

TEST(AgentChatQuestionPolicy, KeepsTheRequestedSchemaAsCompactSortedJSON) {
    const AgentChatQuestionRequest request = Policy::request(
        "m", kElicitation, object(R"({"requestedSchema":{"type":"object","$id":"a/b","properties":{}}})"));
    EXPECT_EQ(request.schemaJSON, QStringLiteral(R"({"$id":"a\/b","properties":{},"type":"object"})"));
    EXPECT_EQ(Policy::request("m", kElicitation, {}).schemaJSON, QStringLiteral("{}"));
}

TEST(AgentChatQuestionPolicy, FallsBackToOneJSONFieldUnlessTheToolAsksToOpenALink) {
    AgentChatQuestionField json = field("__json", "Response (JSON)", {}, true, "json");
    json.detail = "Enter the requested structured response.";
    for (const char* params : {R"({})", R"({"requestedSchema":{"properties":{"a":{"type":"string"},"b":1}}})",
                               R"({"requestedSchema":"none","mode":"form"})"}) {
        const AgentChatQuestionRequest request = Policy::request("m", kElicitation, object(params));
        EXPECT_EQ(request.fields, QList<AgentChatQuestionField>{json}) << params;
        EXPECT_EQ(request.title, "Connected tool needs your input");
    }
    const AgentChatQuestionRequest link = Policy::request(
        "m", kElicitation, object(R"({"mode":"url","url":"https://example.com/auth","message":"Sign in"})"));
    EXPECT_TRUE(link.fields.isEmpty());
    EXPECT_EQ(link.url, "https://example.com/auth");
    EXPECT_EQ(Policy::response(link, {{"x", {"y"}}}, false), accepted(R"({"action":"accept"})"));
    EXPECT_EQ(Policy::response(link, {}, true), accepted(R"({"action":"cancel"})"));
}

TEST(AgentChatQuestionPolicy, ConvertsEachFormAnswerByItsType) {
    const AgentChatQuestionRequest form = Policy::request("m", kElicitation, object(R"({"requestedSchema":{
        "required":["name"],
        "properties":{
          "name":{"type":"string","title":"Name"},
          "ok":{"type":"boolean","title":"Proceed"},
          "count":{"type":"integer","title":"Count"},
          "ratio":{"type":"number","title":"Ratio"},
          "tags":{"type":"array","title":"Tags","items":{"enum":["a","b"]}},
          "list":{"type":"array","title":"List"},
          "meta":{"type":"object","title":"Meta"},
          "raw":{"type":"json","title":"Raw"},
          "kind":{"type":"color","title":"Kind"}}}})"));
    const auto answer = [&](Policy::Answers answers) {
        if (!answers.contains("name")) answers.insert("name", {"n"});
        return Policy::response(form, answers, false);
    };
    const auto content = [](const QString& members) {
        return accepted(QStringLiteral(R"({"action":"accept","content":{"name":"n")") + members + QStringLiteral("}}"));
    };
    const struct {
        Policy::Answers answers;
        Outcome expected;
    } cases[]{
        // Blank optional fields are left out; the required one must be answered.
        {{{"ok", {}}, {"count", {""}}}, content("")},
        {{{"name", {""}}}, refused(u"Answer \u2018Name\u2019 first."_qs)},
        {{{"name", {" "}}}, accepted(R"({"action":"accept","content":{"name":" "}})")},
        {{{"ok", {"true"}}}, content(R"(,"ok":true)")},
        {{{"ok", {"false"}}}, content(R"(,"ok":false)")},
        {{{"ok", {"True"}}}, refused(u"Choose Yes or No for \u2018Proceed\u2019."_qs)},
        {{{"count", {"42"}}}, content(R"(,"count":42)")},
        {{{"count", {"1e3"}}}, content(R"(,"count":1000)")},
        {{{"count", {"3.5"}}}, refused(u"Enter a valid integer for \u2018Count\u2019."_qs)},
        {{{"count", {" 3"}}}, refused(u"Enter a valid integer for \u2018Count\u2019."_qs)},
        {{{"count", {"3 "}}}, refused(u"Enter a valid integer for \u2018Count\u2019."_qs)},
        {{{"count", {"inf"}}}, refused(u"Enter a valid integer for \u2018Count\u2019."_qs)},
        // Whole, but no 64-bit integer.
        {{{"count", {"1e19"}}}, refused(u"Enter a valid integer for \u2018Count\u2019."_qs)},
        {{{"ratio", {"0x1p-1"}}}, content(R"(,"ratio":0.5)")},
        {{{"ratio", {"1e400"}}}, refused(u"Enter a valid number for \u2018Ratio\u2019."_qs)},
        {{{"ratio", {"nan"}}}, refused(u"Enter a valid number for \u2018Ratio\u2019."_qs)},
        // C locale whatever the user's: a comma is no decimal point.
        {{{"ratio", {"2,5"}}}, refused(u"Enter a valid number for \u2018Ratio\u2019."_qs)},
        {{{"tags", {"a", "b"}}}, content(R"(,"tags":["a","b"])")},
        {{{"list", {"[1,\"x\"]", "ignored"}}}, content(R"(,"list":[1,"x"])")},
        {{{"meta", {"{\"k\":null}"}}}, content(R"(,"meta":{"k":null})")},
        {{{"meta", {"{nope"}}}, refused(u"Enter valid JSON for \u2018Meta\u2019."_qs)},
        {{{"raw", {" 5 "}}}, content(R"(,"raw":5)")},
        {{{"raw", {"1 2"}}}, refused(u"Enter valid JSON for \u2018Raw\u2019."_qs)},
        {{{"raw", {"1]"}}}, refused(u"Enter valid JSON for \u2018Raw\u2019."_qs)},
        {{{"kind", {" teal "}}}, content(R"(,"kind":" teal ")")},
    };
    for (const auto& [answers, expected] : cases) {
        const Outcome outcome = answer(answers);
        EXPECT_EQ(outcome, expected) << shown(outcome);
    }
    EXPECT_EQ(Policy::response(form, {{"name", {"n"}}}, true), accepted(R"({"action":"cancel"})"));
}

TEST(AgentChatQuestionPolicy, TheJSONFieldMustHoldAnObjectThatBecomesTheWholeContent) {
    const AgentChatQuestionRequest form =
        Policy::request("m", kElicitation, object(R"({"requestedSchema":{"type":"object","required":["path"]}})"));
    const struct {
        QString answer;
        Outcome expected;
    } cases[]{
        {"[1]", refused("The response must be a JSON object.")},
        {"{\"other\":1}", refused(u"Response: \u2018path\u2019 is required."_qs)},
        {"{\"path\":\"/a\"}", accepted(R"({"action":"accept","content":{"path":"/a"}})")},
    };
    for (const auto& [answer, expected] : cases) {
        const Outcome outcome = Policy::response(form, {{"__json", {answer}}}, false);
        EXPECT_EQ(outcome, expected) << shown(outcome);
    }
}

// Each schema checked through a form whose one object field "v" holds {"x": value}.
TEST(AgentChatQuestionPolicy, ChecksTheAnswersAgainstTheRequestedSchema) {
    const struct {
        const char* schema;
        const char* value;
        std::optional<QString> detail;  // none: accepted
    } cases[]{
        {R"({"enum":["a","b"]})", R"("c")", "choose an available option."},
        {R"({"enum":["a","b"]})", "5", std::nullopt},
        {R"({"const":"k"})", R"("j")", "invalid option."},
        {R"({"const":"k"})", "1", "invalid option."},
        {R"({"oneOf":[{"type":"string"},{"maxLength":5}]})", R"("abc")", "does not match the requested format."},
        {R"({"anyOf":[{"type":"string"},{"maxLength":5}]})", R"("abc")", std::nullopt},
        {R"({"oneOf":[{"type":"string"},{"type":"boolean"}]})", "true", std::nullopt},
        {R"({"anyOf":[{"type":"string"},{"type":"boolean"}]})", "1", "does not match the requested format."},
        {R"({"anyOf":[]})", "1", std::nullopt},
        {R"({"type":"object"})", "[]", "expected an object."},
        {R"({"type":"object","required":["a","b"]})", R"({"b":1})", u"\u2018a\u2019 is required."_qs},
        {R"({"type":"object","properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2})",
         u"unexpected field \u2018b\u2019."_qs},
        {R"({"type":"object","properties":{"a":{}}})", R"({"a":1,"b":2})", std::nullopt},
        {R"({"type":"array"})", "{}", "expected an array."},
        {R"({"type":"array","minItems":2})", "[1]", "select at least 2."},
        {R"({"type":"array","maxItems":1})", "[1,2]", "select at most 1."},
        {R"({"type":"array","minItems":1.5})", "[]", std::nullopt},
        {R"({"type":"array","items":{"type":"string"}})", R"(["a",1])", "expected text."},
        {R"({"type":"string"})", "1", "expected text."},
        {R"({"type":"string","minLength":2})", "\"e\u0301\"", "enter at least 2 characters."},
        {R"({"type":"string","maxLength":2})", "\"\U0001F44D\U0001F3FDa\"", std::nullopt},
        {R"({"type":"string","maxLength":5})", R"("abcdef")", "enter at most 5 characters."},
        {R"({"type":"string","format":"uri"})", R"("example.com/a")", "enter a complete URL."},
        {R"({"type":"string","format":"uri"})", R"("https://example.com/a")", std::nullopt},
        {R"({"type":"string","format":"email"})", R"("a b@c")", "enter an email address."},
        {R"({"type":"string","format":"email"})", R"("ab.c")", "enter an email address."},
        {R"({"type":"string","format":"email"})", R"("a@b")", std::nullopt},
        {R"({"type":"string","format":"date"})", R"("2024-02-30")", "enter a date as YYYY-MM-DD."},
        {R"({"type":"string","format":"date"})", R"("2024-2-29")", "enter a date as YYYY-MM-DD."},
        {R"({"type":"string","format":"date"})", R"("2024-02-29")", std::nullopt},
        {R"({"type":"string","format":"date-time"})", R"("2024-01-02T03:04:05.5Z")", "enter an ISO 8601 timestamp."},
        {R"({"type":"string","format":"date-time"})", R"("2024-01-02T03:04:05")", "enter an ISO 8601 timestamp."},
        {R"({"type":"string","format":"date-time"})", R"("2024-01-02T24:04:05Z")", "enter an ISO 8601 timestamp."},
        {R"({"type":"string","format":"date-time"})", R"("2024-01-02T03:04:05Z")", std::nullopt},
        {R"({"type":"string","format":"date-time"})", R"("2024-01-02T03:04:05-05:30")", std::nullopt},
        {R"({"type":"string","format":"color"})", R"("anything")", std::nullopt},
        {R"({"type":"number"})", R"("5")", "expected a number."},
        {R"({"type":"number"})", "true", "expected a number."},
        {R"({"type":"integer"})", "1.5", "invalid number."},
        {R"({"type":"integer"})", "1e300", "invalid number."},
        {R"({"type":"integer"})", "9223372036854775807", std::nullopt},
        {R"({"type":"number","minimum":10})", "3", "minimum is 10.0."},
        {R"({"type":"number","maximum":2.5})", "3", "maximum is 2.5."},
        {R"({"type":"integer","minimum":1,"maximum":3})", "3", std::nullopt},
        {R"({"type":"boolean"})", R"("yes")", "expected Yes or No."},
        {R"({"type":"boolean"})", "false", std::nullopt},
        // Without a type only the value checks apply.
        {R"({"minLength":3})", R"("a")", std::nullopt},
    };
    for (const auto& [schema, value, detail] : cases) {
        const QString params =
            QStringLiteral(
                R"({"requestedSchema":{"type":"object","properties":{"v":{"type":"object","title":"Value","properties":{"x":)") +
            QString::fromUtf8(schema) + QStringLiteral("}}}}}");
        const AgentChatQuestionRequest form = Policy::request("m", kElicitation, object(params));
        const QString answer = QStringLiteral(R"({"x":)") + QString::fromUtf8(value) + u'}';
        const Outcome outcome = Policy::response(form, {{"v", {answer}}}, false);
        if (detail) {
            // Messages below the form name the key the value was found under.
            EXPECT_EQ(outcome, refused(QStringLiteral("x: ") + *detail)) << schema << " " << value;
        } else {
            EXPECT_TRUE(outcome.has_value()) << schema << " " << value << " " << shown(outcome);
        }
    }
}

TEST(AgentChatQuestionPolicy, NamesTheFailingPropertyInsteadOfTheFieldTitle) {
    const AgentChatQuestionRequest form =
        Policy::request("m", kElicitation, object(R"({"requestedSchema":{"type":"object",
        "properties":{"code":{"type":"string","title":"Short code","maxLength":5},
                      "age":{"type":"integer","title":"Age","minimum":18}}}})"));
    EXPECT_EQ(Policy::response(form, {{"code", {"abcdef"}}}, false), refused("code: enter at most 5 characters."));
    EXPECT_EQ(Policy::response(form, {{"age", {"12"}}}, false), refused("age: minimum is 18.0."));
    EXPECT_EQ(Policy::response(form, {{"code", {"abc"}}, {"age", {"30"}}}, false),
              accepted(R"({"action":"accept","content":{"age":30,"code":"abc"}})"));
}

}  // namespace
}  // namespace qm::agentchatquestionpolicytests
