#include <gtest/gtest.h>

#include <QJsonDocument>

#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"

using namespace qm;

namespace {

QJsonObject call(const char* tool, const char* argumentsJson = "{}") {
    return QJsonObject{{"tool", tool}, {"arguments", QJsonDocument::fromJson(argumentsJson).object()}};
}

const QJsonObject kDelivered{{"status", "succeeded"}, {"effect_committed", true}};

std::optional<QString> failureCode(const std::optional<QJsonObject>& refusal) {
    if (!refusal) return std::nullopt;
    return refusal->value("failure_code").toString();
}

std::optional<QString> key(const char* tool, const char* argumentsJson, std::optional<std::uint64_t> epoch = 7) {
    return DesktopComputerDriverLoopGuard::retryBrakeKey(call(tool, argumentsJson), epoch);
}

}  // namespace

TEST(DesktopComputerDriverLoopGuard, SixtyCallsPerEpochThenEveryCallIsStopped) {
    DesktopComputerDriverLoopGuard guard;
    for (int i = 0; i < 60; ++i) {
        ASSERT_FALSE(guard.check(call("get_window_state", "{\"pid\":1}"), 4)) << i;
    }
    EXPECT_EQ(guard.calls, 60);
    const auto refusal = guard.check(call("click", "{\"x\":1}"), 4);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, (QJsonObject{
                            {"error",
                             "Computer Use has taken 60 steps on this request without finishing, so "
                             "Quillmere stopped it. Tell the user in one or two sentences what you did and "
                             "what is left. Do not call Computer Use again for this request."},
                            {"status", "failed"},
                            {"verified", true},
                            {"effect_committed", false},
                            {"failure_code", "computer_driver_step_limit"},
                            {"stop_computer_use", true},
                        }));
    EXPECT_EQ(failureCode(guard.check(call("scroll"), 4)), "computer_driver_step_limit");
    EXPECT_EQ(guard.calls, 60);
    // The next request starts a new count.
    EXPECT_FALSE(guard.check(call("click", "{\"x\":1}"), 5));
    EXPECT_EQ(guard.epoch, 5u);
    EXPECT_EQ(guard.calls, 1);
}

TEST(DesktopComputerDriverLoopGuard, AnEffectDeliveredThreeTimesIsNotRunAFourthTime) {
    DesktopComputerDriverLoopGuard guard;
    const QJsonObject click = call("click", R"({"pid":42,"window_id":9,"x":10,"y":20})");
    // Failures and uncertain ends do not count.
    for (const QJsonObject& result :
         {QJsonObject{{"status", "failed"}, {"effect_committed", false}},
          QJsonObject{{"status", "uncertain"}, {"effect_committed", true}},
          QJsonObject{{"status", "succeeded"}, {"effect_committed", "true"}}, QJsonObject{{"status", "succeeded"}}}) {
        ASSERT_FALSE(guard.check(click, 1));
        guard.record(click, result, 1);
    }
    EXPECT_TRUE(guard.deliveredEffects.isEmpty());
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(guard.check(click, 1)) << i;
        guard.record(click, kDelivered, 1);
    }
    const int calls = guard.calls;
    const auto refusal = guard.check(click, 1);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->value("failure_code"), "computer_driver_repeat_stopped");
    EXPECT_EQ(refusal->value("error"),
              "This exact action already ran 3 times for this request, so Quillmere did not run it again. If the "
              "request is done, tell the user. If not, tell the user briefly what happened instead of repeating it.");
    EXPECT_EQ(guard.calls, calls);
    // The same click through "target" is the same action; a different spot is not.
    EXPECT_TRUE(guard.check(call("click", R"({"target":{"pid":42,"window_id":9},"x":10.0,"y":20})"), 1));
    EXPECT_FALSE(guard.check(call("click", R"({"pid":42,"window_id":9,"x":11,"y":20})"), 1));
    // Read-only calls have no identity and are never braked.
    for (int i = 0; i < 5; ++i) {
        const QJsonObject look = call("get_window_state", "{\"pid\":42}");
        ASSERT_FALSE(guard.check(look, 1));
        guard.record(look, kDelivered, 1);
    }
}

TEST(DesktopComputerDriverLoopGuard, OrdinaryRepeatsAreNeverBraked) {
    const struct {
        const char* tool;
        const char* arguments;
        bool ordinary;
    } cases[] = {
        {"scroll", R"({"direction":"down"})", true},
        {"move_cursor", R"({"x":1})", true},
        {"zoom", "{}", true},
        {"press_key", R"({"key":"Tab"})", true},
        {"press_key", R"({"key":"PageDown"})", true},
        {"press_key", R"({"key":"space"})", true},
        {"press_key", R"({"key":"ArrowLeft","modifiers":[]})", true},
        {"press_key", R"({"key":"tab","modifiers":"shift"})", true},
        {"press_key", R"({"key":"Return"})", false},
        {"press_key", R"({"key":"tab","modifiers":["shift"]})", false},
        {"press_key", "{}", false},
        {"hotkey", R"({"keys":["tab"]})", false},
        {"click", "{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        EXPECT_EQ(
            DesktopComputerDriverLoopGuard::repeatsAreOrdinary(c.tool, QJsonDocument::fromJson(c.arguments).object()),
            c.ordinary);
        DesktopComputerDriverLoopGuard guard;
        bool refused = false;
        for (int i = 0; i < 5 && !refused; ++i) {
            refused = guard.check(call(c.tool, c.arguments), 2).has_value();
            guard.record(call(c.tool, c.arguments), kDelivered, 2);
        }
        EXPECT_EQ(refused, !c.ordinary);
    }
}

TEST(DesktopComputerDriverLoopGuard, MissingEpochCountsAsEpochZero) {
    DesktopComputerDriverLoopGuard guard;
    EXPECT_FALSE(guard.check(call("click"), std::nullopt));
    EXPECT_EQ(guard.epoch, 0u);
    EXPECT_FALSE(guard.check(call("click"), 0));
    EXPECT_EQ(guard.calls, 2);
    EXPECT_EQ(key("click", "{}", std::nullopt), key("click", "{}", 0));
    // record aligns too: a result from another epoch resets the counts.
    guard.record(call("click"), kDelivered, 3);
    EXPECT_EQ(guard.epoch, 3u);
    EXPECT_EQ(guard.calls, 0);
    EXPECT_EQ(guard.deliveredEffects.size(), 1);
}

TEST(DesktopComputerDriverLoopGuard, RetryBrakeKeysAgreeAndDifferWhereTheActionDoes) {
    const struct {
        const char* toolA;
        const char* argumentsA;
        const char* toolB;
        const char* argumentsB;
        bool same;
    } cases[] = {
        {"click", R"({"pid":42,"x":10})", "click", R"({"target":{"pid":42},"x":10.0})", true},
        {"click", R"({"pid":42,"window_id":3})", "click", R"({"target":{"pid":42,"window_id":3}})", true},
        {"click", R"({"pid":42,"target":{"pid":7}})", "click", R"({"pid":42})", true},
        {"click", R"({"pid":42,"x":1,"target":{"kind":"desktop"}})", "click", R"({"x":1})", true},
        {"click", R"({"pid":42,"target":{"kind":"Desktop"}})", "click", R"({"pid":42})", true},
        {"click", R"({"x":1,"target":{"kind":"desktop","pid":42}})", "click", R"({"x":1})", true},
        {"click", R"({"button":"right"})", "right_click", "{}", true},
        {"click", R"({"count":2})", "double_click", "{}", true},
        {"click", "{}", "click", R"({"button":"LEFT","count":"1"})", true},
        {"click", "{}", "click", R"({"count":3})", false},
        {"type_text", R"({"text":"hello"})", "type_text", R"({"text":" hello\n"})", true},
        {"type_text", R"({"text":"hello"})", "type_text", R"({"text":"world"})", false},
        {"launch_app", R"({"name":"Files"})", "launch_app", R"({"name":"FILES"})", true},
        {"launch_app", R"({"bundle_id":"Org.Gnome.Nautilus"})", "launch_app", R"({"bundle_id":"org.gnome.nautilus"})",
         true},
        {"hotkey", R"({"keys":["cmd","q"]})", "press_key", R"({"key":"q","modifiers":["cmd"]})", true},
        {"hotkey", R"({"keys":"Ctrl+Q"})", "press_key", R"({"key":"q","modifiers":["command"]})", true},
        {"hotkey", R"({"keys":["cmd","q"]})", "hotkey", R"({"keys":["cmd","w"]})", false},
        {"browser_navigate", R"({"tab_id":1,"url":"a"})", "browser_navigate", R"({"target_id":1,"url":"a"})", true},
        {"browser_navigate", R"({"tab_id":1,"target_id":2})", "browser_navigate", R"({"tab_id":1,"target_id":3})",
         true},
        {"page", R"({"action":"reload"})", "page", R"({"action":"back"})", false},
        {"set_value", R"({"action":"x","value":"v"})", "set_value", R"({"action":"y","value":"v"})", true},
        {"drag", R"({"files":["a","b"]})", "drag", R"({"files":["a","b"]})", true},
        {"drag", R"({"files":["a","b"]})", "drag", R"({"files":["ab"]})", false},
        {"click", R"({"x":true})", "click", R"({"x":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.toolA) + " " + c.argumentsA + " / " + c.toolB + " " + c.argumentsB);
        const auto a = key(c.toolA, c.argumentsA);
        const auto b = key(c.toolB, c.argumentsB);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a == *b, c.same);
    }
    EXPECT_NE(key("click", "{}", 1), key("click", "{}", 2));
    EXPECT_EQ(key("get_window_state", "{}"), std::nullopt);
    EXPECT_EQ(key("zoom", "{}"), std::nullopt);
}

TEST(DesktopComputerDriverLoopGuard, RetryBrakeKeyLayout) {
    const QChar sep(0x0001);
    QStringList fields(33);
    fields[0] = "42.0";    // pid
    fields[4] = "10.0";    // x
    fields[16] = "files";  // name, lower-cased
    fields[23] = "hi";     // text, trimmed
    EXPECT_EQ(key("click", R"({"target":{"pid":42},"x":10,"name":"Files","text":" hi "})"),
              "7|computer-driver|pointer-left-1|" + fields.join(sep));

    QStringList chord(33);
    chord[32] = "ctrl+shift+t";
    EXPECT_EQ(key("hotkey", R"({"keys":["Cmd","Shift","T"]})"), "7|computer-driver|keys|" + chord.join(sep));
    chord[32] = "notachord+x";
    EXPECT_EQ(key("hotkey", R"({"keys":"NotAChord+X"})"), "7|computer-driver|keys|" + chord.join(sep));

    QStringList page(33);
    page[22] = "reload";
    EXPECT_EQ(key("page", R"({"action":"reload"})"), "7|computer-driver|page|" + page.join(sep));
    // The facade's field names are read when the normalised ones are absent.
    EXPECT_EQ(DesktopComputerDriverLoopGuard::retryBrakeKey(
                  QJsonObject{{"driver_tool", "page"}, {"driver_arguments", R"({"action":"reload"})"}}, 7),
              "7|computer-driver|page|" + page.join(sep));
}
