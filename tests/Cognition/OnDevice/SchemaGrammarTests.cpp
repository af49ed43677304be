#include "Cognition/OnDevice/SchemaGrammar.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

#include "Cognition/OnDevice/OnDeviceCognition.h"

namespace qm::schemagrammartests {
namespace {

using Verdict = TextConstraint::Verdict;

SchemaGrammar grammarOf(const char* schema) {
    OnDeviceCognition::SchemaBuilder builder;
    const auto built = builder.build(QJsonDocument::fromJson(schema).object(), QStringLiteral("Response"));
    EXPECT_TRUE(built.has_value()) << schema;
    return SchemaGrammar(built.value_or(OnDeviceGenerationSchema{}));
}

TEST(SchemaGrammar, JudgesEachKindOfNode) {
    const struct {
        const char* kind;
        const char* schema;
        std::vector<std::pair<const char*, Verdict>> texts;
    } cases[] = {
        {"object, members in order",
         R"({"type":"OBJECT","required":["b","a"],"properties":{"a":{"type":"BOOLEAN"},"b":{"type":"BOOLEAN"}}})",
         {{"", Verdict::prefix},
          {"{", Verdict::prefix},
          {R"({"b)", Verdict::prefix},
          {R"({"a)", Verdict::invalid},  // a comes second
          {R"({"b": true, "a":false})", Verdict::complete},
          {R"({"b":true})", Verdict::invalid},  // a is required
          {R"({"b":true,"a":false} )", Verdict::invalid},
          {R"({ "b":true})", Verdict::invalid},
          {R"({"b":  true})", Verdict::invalid},
          {R"({"c":true})", Verdict::invalid},
          // No member's name begins with an escape, so none may be read as one as it comes.
          {R"({"\)", Verdict::invalid},
          {R"({"\u004)", Verdict::invalid},
          {R"({"\u0062":true)", Verdict::invalid}}},
        {"object, optional members may be left out",
         R"({"type":"OBJECT","required":["z"],"properties":{"a":{"type":"BOOLEAN"},"m":{"type":"BOOLEAN"},"z":{"type":"BOOLEAN"}}})",
         {{R"({"z":true})", Verdict::complete},
          {R"({"z":true,"m":true})", Verdict::complete},
          {R"({"z":true,"a":true,"m":false})", Verdict::complete},
          {R"({"z":true,"m":true,"a":true})", Verdict::invalid},  // a precedes m
          {R"({"a":true})", Verdict::invalid}}},
        {"object without members",
         R"({"type":"OBJECT","properties":{}})",
         {{"{}", Verdict::complete}, {"{\"", Verdict::invalid}}},
        {"choice",
         R"({"type":"OBJECT","properties":{"mode":{"type":"STRING","enum":["stop","start","say \"hi\""]}}})",
         {{R"({"mode":"st)", Verdict::prefix},
          {R"({"mode":"sta)", Verdict::prefix},
          {R"({"mode":"stop"})", Verdict::complete},
          {R"({"mode":"stops"})", Verdict::invalid},
          {R"({"mode":"say \"hi\""})", Verdict::complete},
          {R"({"mode":"go"})", Verdict::invalid},
          {R"({"mode":"say \")", Verdict::prefix},  // the member's own escape
          {R"({"mode":"say \"h)", Verdict::prefix},
          {R"({"mode":"say \u0022)", Verdict::invalid},  // the same quote, written otherwise
          {R"({"mode":"\u0073top"})", Verdict::invalid}}},
        {"string",
         R"({"type":"OBJECT","properties":{"s":{"type":"STRING"}}})",
         {{"{\"s\":\"a\nb", Verdict::invalid},  // a raw line break
          {R"({"s":"a\nb)", Verdict::prefix},
          {R"({"s":"any \"text\" \u00e9 é"})", Verdict::complete},
          {R"({"s":"\q"})", Verdict::invalid},
          {"{\"s\":\"\xC3", Verdict::prefix},
          {"{\"s\":\"\xC3\"", Verdict::invalid},  // a character cut short
          {R"({"s":"ab)", Verdict::prefix}}},
        {"boolean",
         R"({"type":"OBJECT","properties":{"b":{"type":"BOOLEAN"}}})",
         {{R"({"b":tr)", Verdict::prefix},
          {R"({"b":fals)", Verdict::prefix},
          {R"({"b":yes)", Verdict::invalid},
          {R"({"b":false})", Verdict::complete},
          {R"({"b":"true"})", Verdict::invalid}}},
        {"integer in a range",
         R"({"type":"OBJECT","properties":{"n":{"type":"INTEGER","minimum":3,"maximum":250}}})",
         {{R"({"n":2)", Verdict::prefix},  // 20 to 29 and 200 to 250
          {R"({"n":2})", Verdict::invalid},
          {R"({"n":25})", Verdict::complete},
          {R"({"n":251)", Verdict::invalid},
          {R"({"n":26)", Verdict::prefix},
          {R"({"n":260)", Verdict::invalid},
          {R"({"n":-)", Verdict::invalid},
          {R"({"n":03)", Verdict::invalid},
          {R"({"n":3.5})", Verdict::invalid}}},
        {"integer without a range",
         R"({"type":"OBJECT","properties":{"n":{"type":"INTEGER"}}})",
         {{R"({"n":-40})", Verdict::complete},
          {R"({"n":-0)", Verdict::invalid},
          {R"({"n":1234567890123456789)", Verdict::invalid}}},
        {"number",
         R"({"type":"OBJECT","properties":{"x":{"type":"NUMBER"}}})",
         {{R"({"x":-0.5e+3})", Verdict::complete},
          {R"({"x":1.})", Verdict::invalid},
          {R"({"x":1.)", Verdict::prefix},
          {R"({"x":01})", Verdict::invalid},
          {R"({"x":.5})", Verdict::invalid}}},
        {"array within bounds",
         R"({"type":"OBJECT","properties":{"a":{"type":"ARRAY","minItems":1,"maxItems":2,"items":{"type":"INTEGER"}}}})",
         {{R"({"a":[])", Verdict::invalid},
          {R"({"a":[1])", Verdict::prefix},
          {R"({"a":[1, 2]})", Verdict::complete},
          {R"({"a":[1,2,)", Verdict::invalid},
          {R"({"a":[1]})", Verdict::complete}}},
        {"array without bounds",
         R"({"type":"OBJECT","properties":{"a":{"type":"ARRAY","items":{"type":"BOOLEAN"}}}})",
         {{R"({"a":[]})", Verdict::complete}, {R"({"a":[true,false,true]})", Verdict::complete}}},
        {"bare integer",
         R"({"type":"INTEGER","minimum":1,"maximum":30})",
         {{"1", Verdict::either},
          {"3", Verdict::either},
          {"4", Verdict::either},
          {"31", Verdict::invalid},
          {"", Verdict::prefix}}},
    };
    for (const auto& c : cases) {
        const SchemaGrammar grammar = grammarOf(c.schema);
        for (const auto& [text, verdict] : c.texts)
            EXPECT_EQ(grammar.judge(QByteArrayView(text)), verdict) << c.kind << ": " << text;
    }
}

TEST(SchemaGrammar, OffersTheRestOfEachClosedChoiceWhereTheTextReachedOne) {
    const SchemaGrammar grammar = grammarOf(
        R"({"type":"OBJECT","required":["mode","ok","keys"],"properties":{"mode":{"type":"STRING","enum":["a_b","c"]},)"
        R"("ok":{"type":"BOOLEAN"},"keys":{"type":"ARRAY","items":{"type":"STRING","enum":["x"]}}}})");
    const struct {
        const char* text;
        std::vector<QByteArray> rests;
    } cases[] = {
        {R"({"mode":)", {R"( "a_b")", R"( "c")"}},  // the one space a value may begin with
        {R"({"mode": )", {R"("a_b")", R"("c")"}},
        {R"({"mode":")", {R"(a_b")", R"(c")"}},
        {R"({"mode": "a)", {R"(_b")"}},
        {R"({"mode": "a_b", "ok":)", {" true", " false"}},
        {R"({"mode": "a_b", "ok": f)", {"alse"}},
        {R"({"mode": "a_b", "ok": true, "keys": ["x",)", {R"( "x")"}},  // a constant, within an array
        {R"({"mode": "a_b", "ok": true, "keys": [)", {}},               // the array may also end
        {R"({"mo)", {}},                                                // a member's name
        {R"({"mode": "a_b")", {}},                                      // the value is whole
        {R"({"mode": "d)", {}},                                         // no answer starts so
        {R"({"mode": "a_b", "ok": true, "keys": []})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(grammar.closedChoices(QByteArrayView(c.text)), c.rests) << c.text;
}

TEST(SchemaGrammar, ForcesWhatEveryAnswerGoesOnWithBetweenAnObjectsMembers) {
    const SchemaGrammar grammar =
        grammarOf(R"({"type":"OBJECT","required":["mode","n"],"properties":{"mode":{"type":"STRING","enum":["a","b"]},)"
                  R"("n":{"type":"INTEGER"},"note":{"type":"STRING"}}})");
    const struct {
        const char* text;
        const char* forced;
    } cases[] = {
        {"", "{"},
        {"{", R"("mode":)"},
        {R"({"mode": "a")", R"(, "n":)"},
        {R"({"mode": "a", "n": 4)", ""},  // the number may go on
        {R"({"mode": "a", "n": 4, "note": "x")", "}"},
        {R"({"mo)", ""},                   // inside a name: the steps spell it
        {R"({"mode": )", ""},              // a value: chosen, not forced
        {R"({"mode": "c)", ""},            // no answer starts so
        {R"({"mode": "a", "n": 4})", ""},  // whole
    };
    for (const auto& c : cases) EXPECT_EQ(grammar.forcedText(QByteArrayView(c.text)), QByteArray(c.forced)) << c.text;
    // After an optional member's place the object may end or go on: nothing forced.
    const SchemaGrammar optional =
        grammarOf(R"({"type":"OBJECT","required":["a"],"properties":{"a":{"type":"BOOLEAN"},"b":{"type":"BOOLEAN"}}})");
    EXPECT_EQ(optional.forcedText(QByteArrayView(R"({"a": true)")), QByteArray());
}

}  // namespace
}  // namespace qm::schemagrammartests
