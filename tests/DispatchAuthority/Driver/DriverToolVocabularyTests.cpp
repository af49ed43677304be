#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

using namespace qm;
using namespace qm::DriverToolVocabulary;

namespace {

QJsonObject vocabularyObject(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

QJsonValue value(const char* json) {
    // Wrapped so scalars parse too.
    return QJsonDocument::fromJson("[" + QByteArray(json) + "]").array().at(0);
}

}  // namespace

TEST(DriverToolVocabulary, TablesHoldTheirFixedSizesAndOnlyKnownTools) {
    EXPECT_EQ(toolNames().size(), 58);
    EXPECT_EQ(QSet<QString>(toolNames().begin(), toolNames().end()).size(), 58);
    EXPECT_EQ(toolNames().first(), "bring_to_front");
    EXPECT_EQ(toolNames().last(), "zoom");
    EXPECT_TRUE(std::is_sorted(toolNames().begin(), toolNames().end()));
    EXPECT_EQ(readOnlyTools().size(), 21);
    EXPECT_EQ(sessionTools().size(), 34);
    EXPECT_EQ(scopedEquivalentTools().size(), 11);
    EXPECT_EQ(toolAliases().size(), 82);
    for (const auto* set : {&readOnlyTools(), &sessionTools(), &scopedEquivalentTools()}) {
        for (const QString& tool : *set) EXPECT_TRUE(toolNames().contains(tool)) << tool.toStdString();
    }
    for (auto it = toolAliases().begin(); it != toolAliases().end(); ++it) {
        EXPECT_TRUE(toolNames().contains(it.value())) << it.key().toStdString();
        EXPECT_FALSE(toolNames().contains(it.key())) << it.key().toStdString();
    }
}

TEST(DriverToolVocabulary, CanonicalToolNameNormalisesAndResolvesAliases) {
    const struct {
        const char* name;
        const char* canonical;
    } cases[] = {
        {"  Computer.Take-Screenshot \n", "get_desktop_state"},
        {"key press", "press_key"},
        {"ZOOM", "zoom"},
        {"open window", "open_window"},
        {"press_enter", "press_key"},
        {"a.b.click", "click"},
        {"Browser-Navigate", "browser_navigate"},
        {"zoom_in", "zoom"},
        {"context_click", "right_click"},
        {"", ""},
        {"computer.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalToolName(QString::fromUtf8(c.name)).toStdString(), c.canonical);
    }
}

TEST(DriverToolVocabulary, CanonicalDriverCallLiftsAToolNamedInsideTheArguments) {
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        // The facade's fields, arguments as JSON text.
        {R"({"driver_tool":"","driver_arguments":"{\"tool\":\"click\",\"x\":5}"})",
         R"({"tool":"click","arguments":{"x":5}})"},
        // "name" naming an application stays.
        {R"({"arguments":{"tool":"launch_app","name":"Files"}})",
         R"({"tool":"launch_app","arguments":{"name":"Files"}})"},
        // "name" naming the tool goes with it.
        {R"({"arguments":{"name":"Take-Screenshot","x":1}})", R"({"tool":"get_desktop_state","arguments":{"x":1}})"},
        // A name that is no tool is ignored; the arguments are untouched.
        {R"({"tool":"","arguments":{"name":"finder"}})", R"({"tool":"","arguments":{"name":"finder"}})"},
        // A tool already named: the arguments stay as they are, even as text.
        {R"({"tool":" Screenshot ","arguments":"{\"tool\":\"click\"}","extra":1})",
         R"({"tool":"get_desktop_state","arguments":"{\"tool\":\"click\"}","extra":1})"},
        {R"({"tool":3,"driver_tool":"key","driver_arguments":{"key":"a"}})",
         R"({"tool":"press_key","driver_arguments":{"key":"a"}})"},
        // "arguments" present wins over "driver_arguments", whatever it holds.
        {R"({"arguments":null,"driver_arguments":{"tool":"click"}})",
         R"({"tool":"","arguments":null,"driver_arguments":{"tool":"click"}})"},
        {R"({})", R"({"tool":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(canonicalDriverCall(vocabularyObject(c.call)), vocabularyObject(c.expected));
    }
}

TEST(DriverToolVocabulary, DecodedArgumentsAcceptOnlyObjects) {
    const QJsonValue absent;
    EXPECT_EQ(decodedArguments(QJsonValue(QJsonValue::Undefined)), QJsonObject());
    EXPECT_EQ(decodedArguments(QJsonObject{{"x", 1}}), (QJsonObject{{"x", 1}}));
    EXPECT_EQ(decodedArguments(QStringLiteral(" \n{\"x\": 1}\t")), (QJsonObject{{"x", 1}}));
    EXPECT_EQ(decodedArguments(QStringLiteral("")), QJsonObject());
    EXPECT_EQ(decodedArguments(QStringLiteral(" \n ")), QJsonObject());
    for (const QJsonValue& refused :
         {QJsonValue(QStringLiteral("[1]")), QJsonValue(QStringLiteral("12")), QJsonValue(QStringLiteral("{\"x\":")),
          QJsonValue(QStringLiteral("{} {}")), QJsonValue(3), QJsonValue(true), QJsonValue(QJsonArray{}), absent}) {
        EXPECT_FALSE(decodedArguments(refused)) << QJsonDocument(QJsonArray{refused}).toJson().toStdString();
    }
}

TEST(DriverToolVocabulary, IntValueReadsNumbersAndStrictDecimalText) {
    const struct {
        const char* json;
        std::optional<qint64> expected;
    } cases[] = {
        {"12", 12},
        {"\"12\"", 12},
        {"\" 12\"", std::nullopt},
        {"\"12 \"", std::nullopt},
        {"\"+7\"", 7},
        {"\"-7\"", -7},
        {"\"+\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"3.9", 3},
        {"-3.9", -3},
        {"\"3.9\"", std::nullopt},
        {"\"0x10\"", std::nullopt},
        {"\"9223372036854775807\"", std::numeric_limits<qint64>::max()},
        {"\"9223372036854775808\"", std::nullopt},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"1e300", std::nullopt},
        {"true", 1},
        {"false", 0},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{\"a\":1}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(intValue(value(c.json)), c.expected);
    }
    EXPECT_EQ(intValue(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(DriverToolVocabulary, ScopedLoopProcessFindsTheTargetApplication) {
    const struct {
        const char* tool;
        const char* arguments;
        std::optional<pid_t> expected;
    } cases[] = {
        {"click", R"({"pid":0,"target":{"pid":77}})", std::nullopt},
        {"click", R"({"pid":"abc","target":{"pid":77}})", 77},
        {"click", R"({"pid":"42"})", 42},
        {"click", R"({"pid":42,"target":{"kind":"Desktop"}})", std::nullopt},
        {"click", R"({"pid":42,"target":{"kind":"DESKTOP"}})", std::nullopt},
        {"click", R"({"pid":42,"target":{"kind":"window"}})", 42},
        {"click", R"({"pid":42,"target":"desktop"})", 42},
        {"type_text", R"({"text":"hi"})", std::nullopt},
        {"launch_app", R"({"pid":42})", std::nullopt},
        {"click", R"({"pid":-5})", std::nullopt},
        {"click", R"({"pid":4294967297})", std::nullopt},
        {"invoke_menu", R"({"pid":2147483647})", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        EXPECT_EQ(scopedLoopProcess(QString::fromUtf8(c.tool), vocabularyObject(c.arguments)), c.expected);
    }
}

TEST(DriverToolVocabulary, ShortcutComboJoinsKeysWithModifiersFirst) {
    const struct {
        const char* tool;
        const char* arguments;
        std::optional<QString> expected;
    } cases[] = {
        {"hotkey", R"({"keys":["cmd","q",3]})", "cmd+q"},
        {"hotkey", R"({"keys":[]})", std::nullopt},
        {"hotkey", R"({"keys":[1,2]})", std::nullopt},
        {"hotkey", R"({"keys":"Cmd + Q"})", "Cmd + Q"},
        {"hotkey", R"({"key":"q"})", std::nullopt},
        {"press_key", R"({"key":"q"})", "q"},
        {"press_key", R"({"key":"q","modifiers":["cmd","shift"]})", "cmd+shift+q"},
        {"press_key", R"({"key":"q","modifiers":"cmd"})", "q"},
        {"press_key", R"({"keys":["q"]})", std::nullopt},
        {"type_text", R"({"key":"q"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        EXPECT_EQ(shortcutCombo(QString::fromUtf8(c.tool), vocabularyObject(c.arguments)), c.expected);
    }
}
