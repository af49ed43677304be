#include <gtest/gtest.h>

#include "Terminal/Tasks/AgentWorkStatusPresentation.h"

using namespace qm;
using AgentWorkStatusPresentation::Item;
using AgentWorkStatusPresentation::summary;

namespace {

Item item(QString terminal, QString status = QStringLiteral("running"), std::optional<QString> workspace = {},
          QString work = QStringLiteral("fix the login form")) {
    return {std::move(terminal), QStringLiteral("Claude Code"), std::move(workspace), std::move(status),
            std::move(work)};
}

}  // namespace

TEST(AgentWorkStatusPresentation, OneLinePerItem) {
    const auto one = summary({item("Claude 2", "running", "Website")}, std::nullopt, false, false, false, true);
    EXPECT_EQ(one.message, "Claude 2, Claude Code in Website: working; working on fix the login form.");
    EXPECT_EQ(one.title, "Agent work found");
    EXPECT_EQ(one.spokenText, one.message);

    const struct {
        QString status;
        QString phrase;
    } statuses[] = {
        {"delivered", "starting"},
        {"LAUNCHING", "starting"},
        {"working", "working"},
        {"WAITING_FOR_USER", "waiting for you"},
        {"needs_approval", "waiting for you"},
        {"error", "failed"},
        {"idle", "ready"},
        {"needs_attention", "needs attention"},
        {"Odd_State", "Odd State"},
        {"", "status unavailable"},
        {QString(50, 'x'), QString(35, 'x') + QStringLiteral("\u2026")},
    };
    for (const auto& s : statuses) {
        const auto result = summary({item("T", s.status)}, std::nullopt, false, false, false, true);
        EXPECT_EQ(result.message, "T, Claude Code: " + s.phrase + "; working on fix the login form.")
            << s.status.toStdString();
    }

    const auto fallback = summary({Item{" ", "", "\t", "ready", ""}}, std::nullopt, false, false, false, true);
    EXPECT_EQ(fallback.message, "Untitled agent, coding agent: ready; working on no tracked task yet.");

    const auto longWork =
        summary({item("T", "running", {}, QString(130, 'w'))}, std::nullopt, false, false, false, true);
    EXPECT_EQ(longWork.message,
              "T, Claude Code: working; working on " + QString(119, 'w') + QStringLiteral("\u2026") + ".");
}

TEST(AgentWorkStatusPresentation, TerminalTextCannotReorderOrBreakTheLine) {
    const auto result = summary({item(QStringLiteral("evil\u202E\ngnp.exe"), "running", QStringLiteral("\u2066W\u2069"),
                                      QStringLiteral("a\x1b[2Jb"))},
                                std::nullopt, false, true, false, true);
    EXPECT_EQ(result.message,
              "evil gnp.exe, Claude Code in W: working; working on a [2Jb. I opened W and focused evil gnp.exe.");
}

TEST(AgentWorkStatusPresentation, NoMatchesAndManyMatches) {
    const auto none = summary({},
                              QStringLiteral("  build\x07"
                                             "bot  "),
                              false, false, false, true);
    EXPECT_EQ(none.message, QStringLiteral("No live agent or tracked task matched \u201Cbuild bot\u201D."));
    EXPECT_EQ(none.title, "No matching live agent");
    const auto nothing = summary({}, std::nullopt, false, false, false, true);
    EXPECT_EQ(nothing.message, "No live coding agents are open.");
    EXPECT_EQ(nothing.title, "No matching live agent");

    QList<Item> ten;
    for (int i = 0; i < 10; ++i) ten.append(item(QStringLiteral("T%1").arg(i)));
    const auto many = summary(ten, std::nullopt, false, false, false, true);
    EXPECT_EQ(many.title, "8 live agents found");
    EXPECT_EQ(many.message.count(QStringLiteral("; working on ")), 8);
    EXPECT_FALSE(many.message.contains("T8"));
}

TEST(AgentWorkStatusPresentation, SaysWhatBecameOfTheFocusRequest) {
    const QString line = QStringLiteral("T, Claude Code: working; working on fix the login form.");
    const struct {
        const char* name;
        int items;
        bool requested, performed, ambiguous, verified;
        QString appended;
    } cases[] = {
        {"not requested", 1, false, false, false, false, ""},
        {"requested and verified", 1, true, false, false, true, ""},
        {"requested, not verified", 1, true, false, false, false,
         " I found the agent, but could not verify the final focus change."},
        {"ambiguous", 1, true, false, true, true, " I did not change focus because more than one agent matched."},
        {"two items", 2, true, false, false, true, " I did not change focus because more than one agent matched."},
        {"performed", 1, true, true, false, false, " I focused T."},
    };
    for (const auto& c : cases) {
        QList<Item> items{item("T")};
        if (c.items == 2) items.append(item("T"));
        const auto result = summary(items, std::nullopt, c.requested, c.performed, c.ambiguous, c.verified);
        const QString lines = c.items == 2 ? line.chopped(1) + ". " + line : line;
        EXPECT_EQ(result.message, lines + c.appended) << c.name;
    }
    const auto blank = summary({Item{"  ", "Codex", "", "running", "x"}}, std::nullopt, true, true, false, true);
    EXPECT_TRUE(blank.message.endsWith(" I focused that agent.")) << blank.message.toStdString();
}
