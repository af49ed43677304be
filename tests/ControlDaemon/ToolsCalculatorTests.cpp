// The daemon's tools on a real desktop: the GTK calculator under Xvfb, read over AT-SPI on
// a private accessibility bus and pressed through the element tokens of one read.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "ControlDaemon/DaemonTools.h"
#include "Platform/Linux/CalculatorDesktop.h"

namespace qm::ControlDaemon {
namespace {

QString textOf(const QJsonObject& result) { return result.value("content").toArray().first()["text"].toString(); }

// The token of the key whose label is `key` (GTK 4 may name a key "1 1": its first word counts).
QString keyToken(const QJsonArray& elements, const QString& key) {
    for (const QJsonValue& element : elements) {
        if (element["role"].toString() != u"AXButton") continue;
        const QString label = element["label"].toString().trimmed();
        if (label == key || label.section(u' ', 0, 0) == key) return element["element_token"].toString();
    }
    return {};
}

TEST(DaemonToolsOnADesktop, AddsTwelveAndSevenOnTheCalculatorThroughItsTokens) {
    test::RealDesktop desktop;
    const std::expected<qint64, QString> started = test::startCalculator(desktop);
    if (!started) GTEST_SKIP() << started.error().toStdString();
    const qint64 pid = *started;
    ASSERT_GT(pid, 0) << "the calculator's window did not come up";
    DaemonTools tools(desktop.services());

    const QJsonArray windows =
        tools.call("list_windows", {{"pid", pid}}).value("structuredContent")["windows"].toArray();
    ASSERT_FALSE(windows.isEmpty());
    const qint64 window = windows.first()["window_id"].toInteger();
    EXPECT_EQ(tools.target("get_window_state", {{"window_id", window}}).pid, pid);

    const QJsonObject read = tools.call("get_window_state", {{"pid", pid}, {"window_id", window}});
    ASSERT_FALSE(read["isError"].toBool()) << textOf(read).toStdString();
    const QJsonObject state = read["structuredContent"].toObject();
    EXPECT_EQ(state["background_input"]["exact_window"]["status"].toString(), "resolved");
    const QJsonArray elements = state["elements"].toArray();
    for (const char* key : {"1", "2", "+", "7", "="}) {
        const QString token = keyToken(elements, QString::fromUtf8(key));
        ASSERT_FALSE(token.isEmpty()) << "no key " << key << " in\n" << state["tree_markdown"].toString().toStdString();
        const QJsonObject clicked =
            tools.call("click", {{"pid", pid}, {"window_id", window}, {"element_token", token}});
        ASSERT_FALSE(clicked["isError"].toBool()) << key << ": " << textOf(clicked).toStdString();
    }
    EXPECT_TRUE(test::waitUntil([&] {
        const auto shown = test::calculatorDisplay(desktop.client(), pid);
        return shown && shown->trimmed() == u"19";
    })) << test::calculatorDisplay(desktop.client(), pid).value_or("(none)").toStdString();

    // A key pressed through the keyboard goes to the calculator raised in front: a digit after
    // the result starts the next number.
    const QJsonObject typed = tools.call("press_key", {{"pid", pid}, {"window_id", window}, {"key", "3"}});
    ASSERT_FALSE(typed["isError"].toBool()) << textOf(typed).toStdString();
    EXPECT_TRUE(test::waitUntil([&] {
        const auto shown = test::calculatorDisplay(desktop.client(), pid);
        return shown && shown->trimmed() == u"3";
    })) << test::calculatorDisplay(desktop.client(), pid).value_or("(none)").toStdString();
}

}  // namespace
}  // namespace qm::ControlDaemon
