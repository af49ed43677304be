#include <gtest/gtest.h>

#include <QFileInfo>
#include <QQuickItem>
#include <QVariantMap>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Support/AgentChatSessionState.h"
#include "UI/Cards/AgentChipMenuModel.h"
#include "UI/Cards/ComposerController.h"
#include "UI/Support/ChatCardViewFixture.h"

namespace qm::composerchiptests {
namespace {

using ModelOption = ComposerController::ModelOption;

QList<ModelOption> numberedModels(int count) {
    QList<ModelOption> made;
    for (int i = 0; i < count; ++i)
        made.append({QStringLiteral("model-%1").arg(i), QStringLiteral("Model %1").arg(i), QStringLiteral("Fast")});
    return made;
}

QStringList menuIDs(const AgentChipMenuModel& menu) {
    QStringList ids;
    for (const AgentChipMenuItem& item : menu.items()) ids << item.id;
    return ids;
}

// A chat card of the real canvas store whose composer's chips are driven here; the models
// the agent lists wait for `modelsGate`.
template <AgentKind agent>
class ChipTest : public test::ChatCardViewFixture<> {
protected:
    AgentKind cardAgent() const override { return agent; }

    void SetUp() override {
        adapters.prepare = [this](test::ScriptedAgentChatAdapter& made) {
            made.livePermissionSwitch = livePermissions;
            made.liveModelSwitch = liveModels;
        };
        test::ChatCardViewFixture<>::SetUp();
        if (HasFatalFailure()) return;
        ComposerController::ModelQuery query = [this](AgentKind) -> QCoro::Task<QList<ModelOption>> {
            co_await modelsGate.wait();
            co_return listed;
        };
        composer = std::make_unique<ComposerController>(*chat, node.id, ui.clock, ui.canvas.get(), nullptr,
                                                        ui.errors.get(), std::move(query));
    }
    void TearDown() override {
        // A listing still waiting ends before its composer goes.
        modelsGate.release();
        composer.reset();
        test::ChatCardViewFixture<>::TearDown();
    }

    void setBusy() {
        test::editTranscript(*chat, [](AgentChatTranscript& edited) { edited.status = AgentChatStatus::working(); });
    }
    QString hint() const { return composer->hint().value_or(QString()); }
    // A field of the restart question asked, empty while none is.
    QString asked(const char* key) const { return composer->pendingRestart().toMap()[QLatin1String(key)].toString(); }
    // Waits for the store's answer to a change, shown on the hint line.
    bool hintSettles(const QString& expected) {
        return ui.runUntil([&] { return hint() == expected; });
    }

    bool livePermissions = false;
    bool liveModels = false;
    test::ScriptedGate modelsGate{.held = true};
    QList<ModelOption> listed = numberedModels(3);
    std::unique_ptr<ComposerController> composer;
};

using ClaudeChipTest = ChipTest<AgentKind::claude>;
using CodexChipTest = ChipTest<AgentKind::codex>;

class LiveCodexChipTest : public CodexChipTest {
protected:
    void SetUp() override {
        livePermissions = true;
        CodexChipTest::SetUp();
    }
};

TEST_F(ClaudeChipTest, AnEffortChangeWhileWorkingAsksThenRestartsAndSaysSo) {
    setBusy();
    composer->toggleMenu(QStringLiteral("effort"));
    EXPECT_EQ(composer->openMenuValue(), QStringLiteral("effort"));
    const QList<AgentChipMenuItem>& items = composer->chipMenu()->items();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.first().label, QStringLiteral("Default"));
    const qsizetype high = std::ranges::find(items, QStringLiteral("high"), &AgentChipMenuItem::id) - items.begin();
    ASSERT_LT(high, items.size());
    composer->chipMenu()->choose(int(high));

    EXPECT_EQ(composer->openMenuValue(), QString()) << "a choice closes the menu";
    EXPECT_EQ(asked("title"), QStringLiteral("Set effort to High?"));
    EXPECT_EQ(asked("message"),
              QStringLiteral("Restarts Claude Code and resumes this conversation. Claude Code is still working; doing "
                             "this now interrupts it."));
    EXPECT_EQ(asked("confirmLabel"), QStringLiteral("Restart"));
    EXPECT_EQ(chat->launchConfiguration().reasoningEffort, std::nullopt) << "nothing before the answer";

    const QString id = asked("id");
    composer->dismissRestart();  // the dialog closes before it confirms
    composer->confirmRestart(id);
    EXPECT_TRUE(hintSettles(QStringLiteral("Applied high. Check the agent status above for restart progress.")));
    EXPECT_FALSE(composer->hintIsWarning());
    EXPECT_EQ(chat->launchConfiguration().reasoningEffort, QStringLiteral("high"));
    EXPECT_EQ(composer->effortValue(), QStringLiteral("high"));
}

TEST_F(ClaudeChipTest, TheRowAlreadySelectedChangesNothing) {
    const qsizetype started = adapters.made.size();
    composer->toggleMenu(QStringLiteral("permissions"));
    const int selected = composer->chipMenu()->selectedRow();
    ASSERT_GE(selected, 0);
    composer->chipMenu()->choose(selected);
    composer->toggleMenu(QStringLiteral("effort"));
    composer->chipMenu()->choose(0);  // Default, as configured
    composer->changeModel(std::nullopt);
    ui.settle();
    EXPECT_FALSE(composer->hint());
    EXPECT_TRUE(composer->pendingRestart().isNull());
    EXPECT_EQ(adapters.made.size(), started) << "no restart";
}

TEST_F(LiveCodexChipTest, UnrestrictedAsksEvenWhenItSwitchesLive) {
    composer->changePermission(QStringLiteral("unrestricted"));
    EXPECT_EQ(hint(), QStringLiteral("Full access needs a confirmation before Codex switches."));
    EXPECT_TRUE(composer->hintIsWarning());
    EXPECT_EQ(asked("title"), QStringLiteral("Let Codex act without asking?"));
    EXPECT_EQ(asked("confirmLabel"), QStringLiteral("Allow everything"));
    const QString folder = QFileInfo(chat->directory()).fileName();
    EXPECT_EQ(asked("message"), QStringLiteral("Codex will run commands and edit files in ") + folder +
                                    QStringLiteral(" without approval prompts."));

    // Declined: the warning stays and hovering does not replace it.
    composer->dismissRestart();
    composer->hoverChip(QStringLiteral("model"), true);
    composer->hoverChip(QStringLiteral("model"), false);
    EXPECT_EQ(hint(), QStringLiteral("Full access needs a confirmation before Codex switches."));
    EXPECT_EQ(chat->launchConfiguration().permissionMode, TerminalAgentLaunchConfiguration::PermissionMode::default_);

    // Asked again and confirmed: the mode asked for is the one applied, in place.
    composer->changePermission(QStringLiteral("unrestricted"));
    composer->confirmRestart(asked("id"));
    EXPECT_TRUE(hintSettles(QStringLiteral("Switched Codex to Full access in place — no restart.")));
    EXPECT_EQ(chat->launchConfiguration().permissionMode,
              TerminalAgentLaunchConfiguration::PermissionMode::unrestricted);
    composer->confirmRestart(asked("id"));  // a repeated answer does nothing
}

TEST_F(CodexChipTest, ACustomModelIsTrimmedAndCheckedBeforeAnythingIsAsked) {
    const QString warning =
        QStringLiteral("Use the model id exactly as Codex documents it — no spaces or shell characters.");
    for (const QString& typed : {QStringLiteral("a b"), QStringLiteral("x;y"), QStringLiteral("123"),
                                 QString(121, u'a'), QStringLiteral("--yolo")}) {
        composer->setHint(std::nullopt, false);
        composer->applyCustomModel(typed);
        EXPECT_EQ(hint(), warning) << typed.toStdString();
        EXPECT_TRUE(composer->hintIsWarning()) << typed.toStdString();
    }
    EXPECT_EQ(chat->launchConfiguration().model, std::nullopt);

    composer->setHint(std::nullopt, false);
    composer->applyCustomModel(QStringLiteral("   "));
    EXPECT_FALSE(composer->hint()) << "only spaces: nothing at all";

    composer->toggleMenu(QStringLiteral("model"));
    composer->chipMenu()->showCustomField();
    composer->chipMenu()->submitCustom(QStringLiteral("  ok-model  "));
    EXPECT_EQ(composer->openMenuValue(), QString());
    EXPECT_TRUE(hintSettles(QStringLiteral("Applied ok-model. Check the agent status above for restart progress.")));
    EXPECT_EQ(chat->launchConfiguration().model, QStringLiteral("ok-model"));
}

TEST_F(CodexChipTest, AChangeTheStoreRefusesIsAWarningOfItsOwn) {
    // A value the agent would read as a flag: the store's launch check refuses it.
    composer->changeModel(QStringLiteral("--dangerously-bypass"));
    EXPECT_TRUE(hintSettles(QStringLiteral("The model change was not applied.")));
    EXPECT_TRUE(composer->hintIsWarning());
    EXPECT_FALSE(ui.errors->toasts().isEmpty()) << "the store says why";
    EXPECT_EQ(chat->launchConfiguration().model, std::nullopt);
}

TEST_F(CodexChipTest, TheModelMenuHoldsTheDefaultUntilTheModelsAreListed) {
    test::editTranscript(*chat, [](AgentChatTranscript& edited) { edited.model = QStringLiteral("gpt-5\u202Ex"); });
    composer->toggleMenu(QStringLiteral("model"));
    const AgentChipMenuModel& menu = *composer->chipMenu();
    EXPECT_EQ(menuIDs(menu), QStringList{QString()});
    EXPECT_TRUE(menu.allowsCustom());
    ASSERT_EQ(menu.items().size(), 1);
    EXPECT_EQ(menu.items().first().subtitle, QStringLiteral("gpt-5 x")) << "as reported, made one safe line";

    listed = numberedModels(13);
    listed[4] = {QStringLiteral("model-4-mini"), QStringLiteral("Mini\nfour"), QStringLiteral("Small")};
    modelsGate.release();
    ui.settle();
    ASSERT_EQ(menu.items().size(), 14);
    EXPECT_EQ(menu.items()[5].label, QStringLiteral("Mini four"));
    EXPECT_EQ(menu.items()[5].subtitle, QStringLiteral("small"));
    EXPECT_EQ(menu.searchPlaceholder(), QStringLiteral("Search 14 models…"));
    EXPECT_EQ(composer->modelSymbol(), QStringLiteral("chevron.left.forwardslash.chevron.right"));

    // With a model configured, Codex's default comes from its own configuration.
    chat->setLaunchConfiguration([&] {
        TerminalAgentLaunchConfiguration configuration = chat->launchConfiguration();
        configuration.model = QStringLiteral("model-4-mini");
        return configuration;
    }());
    Q_EMIT chat->changed();
    EXPECT_EQ(menu.items().first().subtitle, QStringLiteral("from config.toml"));
    EXPECT_EQ(menu.selectedID(), QStringLiteral("model-4-mini"));
    EXPECT_EQ(composer->modelValue(), QStringLiteral("Mini four"));
}

using CursorChipTest = ChipTest<AgentKind::cursor>;

TEST_F(CursorChipTest, FastModeAsksOnlyWhileWorkingAndRestartsCursor) {
    ASSERT_TRUE(composer->showsFastChip());
    // Cursor takes its speed in the model's name: it needs an explicit model.
    TerminalAgentLaunchConfiguration configured = chat->launchConfiguration();
    configured.model = QStringLiteral("gpt-5");
    chat->setLaunchConfiguration(configured);
    composer->toggleFastMode();
    EXPECT_TRUE(composer->pendingRestart().isNull()) << "idle: no question";
    EXPECT_TRUE(
        hintSettles(QStringLiteral("Applied fast mode on. Check the agent status above for restart progress.")));
    EXPECT_TRUE(composer->fastOn());

    setBusy();
    composer->toggleFastMode();
    EXPECT_EQ(asked("title"), QStringLiteral("Return to standard speed?"));
    composer->confirmRestart(asked("id"));
    EXPECT_TRUE(
        hintSettles(QStringLiteral("Applied fast mode off. Check the agent status above for restart progress.")));
    EXPECT_EQ(chat->launchConfiguration().fastMode, std::nullopt) << "off removes the setting";

    composer->toggleMenu(QStringLiteral("effort"));
    EXPECT_TRUE(composer->chipMenu()->footnoteText().contains(QStringLiteral("needs an explicit model")));
}

class LiveModelClaudeChipTest : public ClaudeChipTest {
protected:
    void SetUp() override {
        liveModels = true;
        ClaudeChipTest::SetUp();
    }
};

TEST_F(LiveModelClaudeChipTest, BackToTheDefaultModelWhileWorkingAsksEvenWhereModelsSwitchLive) {
    ASSERT_TRUE(chat->supportsLiveModelSwitch());
    TerminalAgentLaunchConfiguration configured = chat->launchConfiguration();
    configured.model = QStringLiteral("opus");
    chat->setLaunchConfiguration(configured);
    setBusy();
    composer->changeModel(QStringLiteral("sonnet"));
    EXPECT_TRUE(composer->pendingRestart().isNull()) << "switched in place: nothing to ask";
    composer->changeModel(std::nullopt);
    EXPECT_EQ(asked("title"), QStringLiteral("Switch to Default?"));
}

TEST_F(ClaudeChipTest, HoveringSaysAheadWhatAChangeDoesAndLeavingTakesItBack) {
    composer->hoverChip(QStringLiteral("model"), true);
    EXPECT_EQ(hint(), QStringLiteral("Changing this restarts Claude Code and resumes this conversation"));
    EXPECT_FALSE(composer->hintIsWarning());
    composer->hoverChip(QStringLiteral("model"), false);
    EXPECT_FALSE(composer->hint());

    composer->setHint(QStringLiteral("Attached notes.txt — sent with your next message."), false);
    composer->hoverChip(QStringLiteral("effort"), true);
    composer->setHint(QStringLiteral("Attached notes.txt — sent with your next message."), false);
    composer->hoverChip(QStringLiteral("effort"), false);
    EXPECT_EQ(hint(), QStringLiteral("Attached notes.txt — sent with your next message.")) << "not a hover hint";

    composer->setHint(QStringLiteral("The model change was not applied."), true);
    composer->hoverChip(QStringLiteral("permissions"), true);
    EXPECT_EQ(hint(), QStringLiteral("The model change was not applied."));
    composer->hoverChip(QStringLiteral("permissions"), false);
    EXPECT_EQ(hint(), QStringLiteral("The model change was not applied."));
}

}  // namespace
}  // namespace qm::composerchiptests

namespace qm::composerchiptests {
namespace {

// The visible items named `name` under `root`, in tree order.
QList<QQuickItem*> shown(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (!root || !root->isVisible()) return found;
    if (root->objectName() == name) found.append(root);
    for (QQuickItem* child : root->childItems()) found.append(shown(child, name));
    return found;
}

// The card's own composer, drawn on the canvas screen.
class ComposerChipViewTest : public test::ChatCardViewFixture<> {
protected:
    QList<QQuickItem*> shownInWindow(const QString& name) const { return shown(ui.window()->contentItem(), name); }
};

TEST_F(ComposerChipViewTest, AChipOpensItsMenuAndARowAppliesTheChoice) {
    QQuickItem* effort = part(QStringLiteral("composerEffortChip"));
    ASSERT_NE(effort, nullptr);
    EXPECT_EQ(effort->height(), 24);
    EXPECT_FALSE(part(QStringLiteral("composerFastChip"))->isVisible()) << "Claude Code has no fast mode";
    EXPECT_EQ(itemNamed(effort, QStringLiteral("composerChipValue"))->property("text"), QStringLiteral("Default"));

    ui.click(effort);
    ASSERT_TRUE(ui.runUntil([&] { return !shownInWindow(QStringLiteral("chipMenuRow")).isEmpty(); }));
    const QList<QQuickItem*> rows = shownInWindow(QStringLiteral("chipMenuRow"));
    QStringList titles;
    for (QQuickItem* row : rows) titles << row->property("label").toString();
    EXPECT_EQ(titles.first(), QStringLiteral("Default"));
    EXPECT_TRUE(shownInWindow(QStringLiteral("chipMenuCustomRow")).isEmpty()) << "effort takes no custom value";
    const qsizetype high = titles.indexOf(QStringLiteral("high"));
    ASSERT_GE(high, 0) << titles.join(',').toStdString();
    ui.click(rows[high]);

    ASSERT_TRUE(ui.runUntil([&] { return shownInWindow(QStringLiteral("chipMenuRow")).isEmpty(); }));
    ASSERT_TRUE(ui.runUntil([&] {
        return part(QStringLiteral("composerHint"))->property("text") ==
               QStringLiteral("Applied high. Check the agent status above for restart progress.");
    }));
    EXPECT_EQ(itemNamed(effort, QStringLiteral("composerChipValue"))->property("text"), QStringLiteral("high"));
}

TEST_F(ComposerChipViewTest, TheModelMenuOpenUnderItsChip) {
    QQuickItem* model = part(QStringLiteral("composerModelChip"));
    ASSERT_NE(model, nullptr);
    ui.click(model);
    ASSERT_TRUE(ui.runUntil([&] { return !shownInWindow(QStringLiteral("chipMenuCustomRow")).isEmpty(); }));
    ui.click(shownInWindow(QStringLiteral("chipMenuCustomRow")).first());
    ASSERT_TRUE(ui.runUntil([&] { return !shownInWindow(QStringLiteral("chipMenuCustomField")).isEmpty(); }));
    ui.settle();
    const QList<QQuickItem*> menus = shownInWindow(QStringLiteral("agentChipMenu"));
    ASSERT_EQ(menus.size(), 1);
    EXPECT_GE(menus.first()->width(), 214);
    EXPECT_LE(menus.first()->width(), 300);
    const QRectF menu = ui.sceneRect(menus.first());
    EXPECT_GT(menu.top(), ui.sceneRect(model).bottom()) << "under the chip";
    ui.saveScreenshotIfAsked(
        QStringLiteral("composer-chip-menu"),
        ui.sceneRect(part(QStringLiteral("composerChips"))).united(menu).adjusted(-40, -260, 40, 10).toRect());
}

// A card whose composer sits at the foot of the window: the permission menu opens above its
// chip, every row (the last, "Bypass permissions", too) inside the window, and a sheet over
// the screen takes the menu away. A card with room below still opens it under the chip.
class FootOfWindowChipTest : public ComposerChipViewTest {
protected:
    QSizeF cardSize() const override { return {760, 990}; }
};

TEST_F(FootOfWindowChipTest, TheMenuOpensInsideTheWindowAndASheetClosesIt) {
    QQuickItem* permissions = part(QStringLiteral("composerPermissionChip"));
    ASSERT_NE(permissions, nullptr);
    ASSERT_GT(ui.sceneRect(permissions).bottom(), ui.window()->height() - 120) << "the chip is at the foot";
    ui.click(permissions);
    ASSERT_TRUE(ui.runUntil([&] { return !shownInWindow(QStringLiteral("chipMenuRow")).isEmpty(); }));
    ui.settle();
    const QList<QQuickItem*> menus = shownInWindow(QStringLiteral("agentChipMenu"));
    ASSERT_EQ(menus.size(), 1);
    const QRectF window(0, 0, ui.window()->width(), ui.window()->height());
    const QRectF menu = ui.sceneRect(menus.first());
    EXPECT_TRUE(window.contains(menu)) << menu.top() << "…" << menu.bottom();
    EXPECT_LE(menu.bottom(), ui.sceneRect(permissions).top()) << "above the chip";
    const QList<QQuickItem*> rows = shownInWindow(QStringLiteral("chipMenuRow"));
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.last()->property("label").toString(), QStringLiteral("Bypass permissions"));
    for (QQuickItem* row : rows)
        EXPECT_TRUE(window.contains(ui.sceneRect(row))) << row->property("label").toString().toStdString();
    ui.saveScreenshotIfAsked(QStringLiteral("composer-chip-menu-at-foot"),
                             ui.sceneRect(permissions).united(menu).adjusted(-40, -20, 40, 10).toRect());

    ui.state->setShowSettings(true);
    ASSERT_TRUE(ui.runUntil([&] { return shownInWindow(QStringLiteral("chipMenuRow")).isEmpty(); }));
    ui.state->setShowSettings(false);
    ui.settle();
    EXPECT_TRUE(shownInWindow(QStringLiteral("chipMenuRow")).isEmpty()) << "the menu stays closed";
}

// On a card at its narrowest the chips give way: stop and send stay inside the card, and
// the chips scroll; on a wide card every chip shows whole.
class NarrowComposerTest : public ComposerChipViewTest {
protected:
    QSizeF cardSize() const override { return {340, 620}; }
};

TEST_F(NarrowComposerTest, TheSendButtonNeverLeavesTheCard) {
    const QRectF cardBox = ui.sceneRect(card());
    QQuickItem* send = part(QStringLiteral("composerSendButton"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(cardBox.contains(ui.sceneRect(send))) << ui.sceneRect(send).right() << " > " << cardBox.right();
    QQuickItem* strip = part(QStringLiteral("composerChipStrip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_LT(strip->width(), strip->property("contentWidth").toReal()) << "the chips scroll";
    EXPECT_TRUE(cardBox.contains(ui.sceneRect(strip)));
}

TEST_F(ComposerChipViewTest, OnAWideCardEveryChipShowsWhole) {
    QQuickItem* strip = part(QStringLiteral("composerChipStrip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_NEAR(strip->width(), strip->property("contentWidth").toReal(), 1);
    EXPECT_TRUE(ui.sceneRect(card()).contains(ui.sceneRect(part(QStringLiteral("composerSendButton")))));
    EXPECT_TRUE(
        itemNamed(part(QStringLiteral("composerEffortChip")), QStringLiteral("composerChipLabel"))->isVisible());
}

// A card of a three-column grid: the chips drop their names and every one shows whole,
// its value beside its symbol.
class ThreeColumnComposerTest : public ComposerChipViewTest {
protected:
    QSizeF cardSize() const override { return {420, 620}; }
};

TEST_F(ThreeColumnComposerTest, EveryChipShowsItsValueWhole) {
    QQuickItem* strip = part(QStringLiteral("composerChipStrip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_NEAR(strip->width(), strip->property("contentWidth").toReal(), 1) << "nothing is cut";
    const QRectF stripBox = ui.sceneRect(strip);
    for (const char* name : {"composerPermissionChip", "composerModelChip", "composerEffortChip"}) {
        SCOPED_TRACE(name);
        QQuickItem* chip = part(QString::fromUtf8(name));
        ASSERT_NE(chip, nullptr);
        ASSERT_TRUE(chip->isVisible());
        // Within half a point: the row lays out on whole points.
        EXPECT_LE(ui.sceneRect(chip).right(), stripBox.right() + 0.5);
        EXPECT_GE(ui.sceneRect(chip).left(), stripBox.left() - 0.5);
        EXPECT_FALSE(itemNamed(chip, QStringLiteral("composerChipLabel"))->isVisible());
        QQuickItem* value = itemNamed(chip, QStringLiteral("composerChipValue"));
        EXPECT_TRUE(value->isVisible());
        EXPECT_FALSE(value->property("truncated").toBool());
    }
}

}  // namespace
}  // namespace qm::composerchiptests
