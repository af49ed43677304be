#include <gtest/gtest.h>

#include <QSignalSpy>

#include "UI/Cards/AgentChipMenuModel.h"

namespace qm::chipmenutests {
namespace {

QList<AgentChipMenuItem> models(int count) {
    QList<AgentChipMenuItem> items;
    for (int i = 0; i < count; ++i) {
        items.append({QStringLiteral("model-%1").arg(i), QStringLiteral("Model %1").arg(i),
                      i == 2 ? std::optional<QString>(QStringLiteral("fastest of all")) : std::nullopt, false});
    }
    return items;
}

QStringList visibleIDs(const AgentChipMenuModel& menu) {
    QStringList ids;
    for (int row = 0; row < menu.rowCount(); ++row)
        ids << menu.data(menu.index(row), AgentChipMenuModel::idRole).toString();
    return ids;
}

TEST(AgentChipMenuModelTest, TwelveItemsAreAShortListThatIgnoresTheQuery) {
    AgentChipMenuModel menu(nullptr);
    menu.setContent(models(12), QString(), std::nullopt, false);
    menu.setQuery(QStringLiteral("nothing like it"));
    EXPECT_FALSE(menu.isLong());
    EXPECT_EQ(menu.rowCount(), 12);
}

TEST(AgentChipMenuModelTest, ThirteenItemsAreSearchedAndTheListHeightFollowsTheMatches) {
    AgentChipMenuModel menu(nullptr);
    QList<AgentChipMenuItem> items = models(12);
    items.append({QStringLiteral("model-4-mini"), QStringLiteral("Small"), std::nullopt, false});
    menu.setContent(items, QString(), std::nullopt, false);
    ASSERT_TRUE(menu.isLong());
    EXPECT_EQ(menu.searchPlaceholder(), QStringLiteral("Search 13 models…"));
    EXPECT_EQ(menu.listHeight(), 360);

    struct Case {
        const char* query;
        QStringList ids;
        double height;
    };
    const QList<Case> cases = {
        {"   ", {}, 360},  // spaces only: every item
        {"MINI 4", {"model-4-mini"}, 48},
        {"4 mini", {"model-4-mini"}, 48},
        {"fastest", {"model-2"}, 48},  // found in the subtitle only
        {"model-1", {"model-1", "model-10", "model-11"}, 132},
    };
    for (const Case& c : cases) {
        menu.setQuery(QString::fromUtf8(c.query));
        if (!c.ids.isEmpty()) {
            EXPECT_EQ(visibleIDs(menu), c.ids) << c.query;
        }
        EXPECT_EQ(menu.listHeight(), c.height) << c.query;
    }
    menu.setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(menu.rowCount(), 0);
    EXPECT_EQ(menu.listHeight(), 48);
    EXPECT_EQ(menu.noMatchText(), QStringLiteral("No models match \u201Czzz\u201D"));
    EXPECT_EQ(menu.searchPlaceholder(), QStringLiteral("Search 13 models…")) << "counts all items";

    menu.reset();
    EXPECT_EQ(menu.query(), QString());
    EXPECT_EQ(menu.rowCount(), 13);
}

TEST(AgentChipMenuModelTest, TheSelectedRowIsMarkedAndCentredOnlyWhenListed) {
    AgentChipMenuModel menu(nullptr);
    QList<AgentChipMenuItem> items = models(20);
    items.prepend({QString(), QStringLiteral("Default"), std::nullopt, false});
    struct Case {
        QString selected;
        int row;
    };
    for (const Case& c : QList<Case>{{QStringLiteral("model-17"), 18}, {QString(), -1}, {QStringLiteral("gone"), -1}}) {
        menu.setContent(items, c.selected, std::nullopt, false);
        EXPECT_EQ(menu.selectedRow(), c.row) << c.selected.toStdString();
    }
    // The default's empty id is the selected one while nothing is configured.
    menu.setContent(items, QString(), std::nullopt, false);
    EXPECT_TRUE(menu.data(menu.index(0), AgentChipMenuModel::selectedRole).toBool());
    EXPECT_FALSE(menu.data(menu.index(1), AgentChipMenuModel::selectedRole).toBool());
}

TEST(AgentChipMenuModelTest, ChoicesAndCustomValuesGoToTheOwnerAsGiven) {
    AgentChipMenuModel menu(nullptr);
    QSignalSpy chosen(&menu, &AgentChipMenuModel::chosen);
    QSignalSpy custom(&menu, &AgentChipMenuModel::customSubmitted);
    menu.setContent(models(3), QString(), std::nullopt, false);
    menu.choose(1);
    menu.choose(7);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toString(), QStringLiteral("model-1"));

    menu.showCustomField();
    menu.submitCustom(QStringLiteral("x"));
    EXPECT_FALSE(menu.showsCustomField()) << "no custom entry offered";
    EXPECT_TRUE(custom.isEmpty());

    menu.setContent(models(3), QString(), std::nullopt, true);
    menu.showCustomField();
    EXPECT_TRUE(menu.showsCustomField());
    menu.submitCustom(QString());
    menu.submitCustom(QStringLiteral("  my model "));
    ASSERT_EQ(custom.size(), 2);
    EXPECT_EQ(custom[0].first().toString(), QString()) << "the owner refuses an empty one";
    EXPECT_EQ(custom[1].first().toString(), QStringLiteral("  my model "));
}

TEST(AgentChipMenuModelTest, TheFootnoteIsInlineMarkdownWithItsCodeSpansSet) {
    AgentChipMenuModel menu(nullptr);
    menu.setCodeFamily(QStringLiteral("monospace"));
    menu.setContent(models(1), QString(), std::nullopt, false);
    EXPECT_FALSE(menu.hasFootnote());
    EXPECT_EQ(menu.footnoteText(), QString());
    menu.setContent(models(1), QString(), QStringLiteral("from `grok models` <b>x</b>"), false);
    EXPECT_TRUE(menu.hasFootnote());
    const QString rich = menu.footnoteText();
    EXPECT_TRUE(rich.contains(QStringLiteral("monospace"))) << rich.toStdString();
    EXPECT_TRUE(rich.contains(QStringLiteral("grok models"))) << rich.toStdString();
    EXPECT_FALSE(rich.contains(QStringLiteral("<b>"))) << "raw HTML stays text: " << rich.toStdString();
}

}  // namespace
}  // namespace qm::chipmenutests
