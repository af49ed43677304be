#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QQuickItem>
#include <QTime>
#include <QTimeZone>
#include <QVariantMap>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Support/AgentChatSessionState.h"
#include "Support/TestSupport.h"
#include "UI/Cards/AgentSessionStripModel.h"
#include "UI/Support/ChatCardViewFixture.h"
#include "UI/Support/QmlHarness.h"

using namespace std::chrono_literals;

namespace qm::sessionstriptests {
namespace {

using Kind = AgentChatStatus::Kind;
using Activity = AgentChatActivity::Kind;

AgentChatMessage message(AgentChatRole role, const QString& text) {
    AgentChatMessage made;
    made.id = AgentChatSession::newMessageID();
    made.role = role;
    made.blocks = {AgentChatBlock::text(QStringLiteral("b1"), text)};
    return made;
}

// A Codex session that is never started, and its strip: for what the strip reads.
class StripModelTest : public ::testing::Test {
protected:
    void set(const std::function<void(AgentChatTranscript&)>& edit) {
        test::editTranscript(session, edit);
        Q_EMIT session.changed();
    }

    AgentChatSession session{AgentChatSessionSettings{.id = QUuid::createUuid(),
                                                      .agent = AgentKind::codex,
                                                      .directory = QStringLiteral("/home/ada/my-project/"),
                                                      .title = QStringLiteral("Muse"),
                                                      .launchConfiguration = {},
                                                      .conversationID = std::nullopt}};
    AgentSessionStripModel strip{session, session.id(), nullptr};
};

TEST_F(StripModelTest, TheStatusPillFollowsTheTableAndItsTooltipKeepsTheLastError) {
    const struct {
        const char* name;
        bool connecting;
        AgentChatStatus status;
        std::optional<AgentChatActivity> activity;
        std::optional<QString> lastError;
        const char* label;
        const char* key;
        bool throbbing;
        const char* help;
    } cases[] = {
        {"connecting while idle", true, AgentChatStatus::idle(), {}, {}, "Starting", "info", true, "Codex is starting"},
        {"connecting while failed",
         true,
         AgentChatStatus::failed("x"),
         {},
         {},
         "Starting",
         "info",
         true,
         "Codex is starting"},
        {"connecting while working",
         true,
         AgentChatStatus::working(),
         {},
         {},
         "Starting",
         "info",
         true,
         "Codex is starting"},
        {"starting", false, AgentChatStatus::starting(), {}, {}, "Starting", "info", true, "Codex is starting"},
        {"idle", false, AgentChatStatus::idle(), {}, {}, "Ready", "ok", false, "Codex is ready"},
        {"working", false, AgentChatStatus::working(), {}, {}, "Working", "busy", true, "Codex is working"},
        {"retrying",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::retrying(2, 5, 10, 529),
         {},
         "Retrying connection",
         "busy",
         true,
         "Codex is retrying connection"},
        {"diagnostic",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::diagnostic("slow"),
         {},
         "Provider notice",
         "busy",
         true,
         "Codex is provider notice"},
        {"waiting",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::of(Activity::waiting),
         {},
         "Waiting for response",
         "busy",
         true,
         "Codex is waiting for response"},
        {"thinking",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::of(Activity::thinking),
         {},
         "Thinking",
         "busy",
         true,
         "Codex is thinking"},
        {"responding",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::of(Activity::responding),
         {},
         "Responding",
         "busy",
         true,
         "Codex is responding"},
        {"tool",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::of(Activity::tool),
         {},
         "Running tool",
         "busy",
         true,
         "Codex is running tool"},
        {"compacting",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::of(Activity::compacting),
         {},
         "Compacting conversation",
         "busy",
         true,
         "Codex is compacting conversation"},
        {"reconnecting",
         false,
         AgentChatStatus::working(),
         AgentChatActivity::of(Activity::reconnecting),
         {},
         "Reconnecting",
         "busy",
         true,
         "Codex is reconnecting"},
        {"needs approval",
         false,
         AgentChatStatus::needsApproval(),
         {},
         {},
         "Needs you",
         "bad",
         false,
         "Codex is needs you"},
        {"exited", false, AgentChatStatus::exited(), {}, {}, "Exited", "off", false, "Codex is exited"},
        {"failed shows no message",
         false,
         AgentChatStatus::failed("quota"),
         {},
         {},
         "Error",
         "bad",
         false,
         "Codex is error"},
        {"an error outlives the failure",
         false,
         AgentChatStatus::idle(),
         {},
         QStringLiteral("Usage limit reached\n\u202Etry later"),
         "Ready",
         "ok",
         false,
         "Usage limit reached  try later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.setConnecting(c.connecting);
        set([&](AgentChatTranscript& t) {
            t.status = c.status;
            t.activity = c.activity;
            t.lastError = c.lastError;
        });
        EXPECT_EQ(strip.statusLabel(), c.label);
        EXPECT_EQ(strip.statusColorKey(), c.key);
        EXPECT_EQ(strip.statusThrobbing(), c.throbbing);
        EXPECT_EQ(strip.statusHelp(), c.help);
        EXPECT_EQ(strip.statusAccessibleName(), QStringLiteral("Codex status: ") + c.label);
        EXPECT_EQ(strip.busy(), c.status.kind == Kind::working || c.status.kind == Kind::needsApproval);
    }
}

TEST_F(StripModelTest, TheGaugesReadTheUsageAndHideWhatCannotBeShown) {
    EXPECT_FALSE(strip.usageShown());
    EXPECT_FALSE(strip.rateLimitShown());

    const QDateTime resets(QDate::currentDate(), QTime(9, 5), QTimeZone::systemTimeZone());
    set([&](AgentChatTranscript& t) {
        t.usage.contextUsed = 250000;
        t.usage.contextSize = 200000;
        t.usage.costUSD = 0.004;
        t.usage.rateLimitUtilization = 1.3;
        t.usage.rateLimitResetsAt = agentChatTimestamp(resets);
    });
    EXPECT_TRUE(strip.usageShown());
    EXPECT_EQ(strip.usageFraction(), 1);
    EXPECT_EQ(strip.usagePercentText(), "100%");
    EXPECT_EQ(strip.usageHelp(), "Context 250k of 200k tokens · $0.00 this chat");
    EXPECT_EQ(strip.usageAccessibleName(), "Context 100 percent used");
    EXPECT_TRUE(strip.rateLimitShown());
    EXPECT_EQ(strip.rateLimitFill(), 1);
    EXPECT_EQ(strip.rateLimitPercentText(), "130%");
    EXPECT_EQ(strip.rateLimitLabel(), "limit");
    EXPECT_EQ(strip.rateLimitHelp(), "Rate limit window · 130% used · resets 9:05");

    set([](AgentChatTranscript& t) {
        t.usage.contextSize = 0;
        t.usage.rateLimitUtilization = std::numeric_limits<double>::quiet_NaN();
    });
    EXPECT_FALSE(strip.usageShown());
    EXPECT_EQ(strip.usageHelp(), "");
    EXPECT_FALSE(strip.rateLimitShown());
    EXPECT_EQ(strip.rateLimitHelp(), "");
}

TEST_F(StripModelTest, ItNamesTheAgentTheFolderAndTheCurrentConversation) {
    EXPECT_EQ(strip.newChatHelp(), "Start a Codex conversation in this card");
    EXPECT_EQ(strip.chatsHelp(), "Search and reopen a saved Codex chat from this folder");
    EXPECT_EQ(strip.agent(), "codex");
    EXPECT_EQ(strip.folderName(), "my-project");
    EXPECT_EQ(strip.folderHelp(), "/home/ada/my-project/");
    EXPECT_FALSE(strip.hasGitBranch());
    EXPECT_EQ(strip.gitHelp(), "git branch");

    EXPECT_EQ(strip.currentConversationTitle(), "Current chat · new");
    EXPECT_EQ(strip.currentConversationID(), "");
    set([](AgentChatTranscript& t) {
        t.messages.append(message(AgentChatRole::system, QStringLiteral("Resumed")));
        t.messages.append(message(AgentChatRole::user, QStringLiteral("  Fix the\n\u202Eflaky   build  ")));
        t.messages.append(message(AgentChatRole::user, QStringLiteral("and then deploy")));
        t.conversationID = QStringLiteral("019a5f0e-1111-7222-8333-444455556666");
    });
    EXPECT_EQ(strip.currentConversationTitle(), "Fix the flaky build");
    EXPECT_EQ(strip.currentConversationID(), "019a5f0e-1111-7222-8333-444455556666");

    const struct {
        const char* directory;
        const char* folder;
    } folders[] = {
        {"/home/ada/project", "project"},
        {"/", "/"},
        {"relative/dir//", "dir"},
        {"/home/ada/two\nlines", "two lines"},
    };
    for (const auto& f : folders) {
        session.setDirectory(QString::fromUtf8(f.directory));
        EXPECT_EQ(strip.folderName(), QString::fromUtf8(f.folder)) << f.directory;
    }
}

TEST_F(StripModelTest, BelowSixHundredFortyTheStripIsCompact) {
    const struct {
        double width;
        bool compact;
    } cases[] = {{639.5, true}, {640, false}, {0, true}, {1200, false}};
    for (const auto& c : cases) {
        strip.setOfferedWidth(c.width);
        EXPECT_EQ(strip.compact(), c.compact) << c.width;
    }
}

// A Codex chat card on the real canvas screen, idle, its strip found through the view.
class StripCardTest : public test::ChatCardViewFixture<> {
protected:
    AgentKind cardAgent() const override { return AgentKind::codex; }
    // Room for the strip at its widest width under test.
    QSizeF cardSize() const override { return {960, 620}; }

    QQuickItem* stripView() const { return part(QStringLiteral("agentSessionStrip")); }
    AgentSessionStripModel* strip() const {
        return qobject_cast<AgentSessionStripModel*>(stripView()->property("model").value<QObject*>());
    }
    void setStatus(AgentChatStatus status) {
        test::editTranscript(*chat, [&](AgentChatTranscript& t) { t.status = std::move(status); });
        Q_EMIT chat->changed();
        ui.settle();
    }
    QString question(const char* key) const { return strip()->pendingRestart().toMap().value(key).toString(); }
    // Lets any restart the strip set off reach the adapters.
    void idle() {
        for (int i = 0; i < 5; ++i) {
            ui.clock.advance(100ms);
            ui.settle();
        }
    }
    bool restarted(qsizetype before) {
        return ui.runUntil([&] { return adapters.made.size() > before && adapter().starts > 0; });
    }
    qsizetype linesWith(const test::CategoryLog& log, const QString& text) const {
        return std::ranges::count_if(log.messages(), [&](const QString& line) { return line.contains(text); });
    }
};

TEST_F(StripCardTest, ABusyAgentStartsANewChatOnlyOnceTheUserConfirms) {
    test::CategoryLog log("com.quillmere.app.agent-chat");
    ASSERT_NE(strip(), nullptr);
    for (const Kind busy : {Kind::working, Kind::needsApproval}) {
        SCOPED_TRACE(int(busy));
        setStatus(busy == Kind::working ? AgentChatStatus::working() : AgentChatStatus::needsApproval());
        const qsizetype made = adapters.made.size();
        strip()->newChat();
        ui.settle();
        EXPECT_EQ(question("title"), "Start a new chat?");
        EXPECT_EQ(question("message"),
                  "Codex opens a fresh conversation in this card. The current one stays in its history and can be "
                  "reopened from Chats. Codex is still working; doing this now interrupts it.");
        EXPECT_EQ(question("confirmLabel"), "Restart");
        EXPECT_TRUE(strip()->pendingRestart().toMap().value("isDestructive").toBool());
        ASSERT_NE(ui.find(QStringLiteral("restartConfirmationContent")), nullptr) << "the strip shows it";

        // Cancelled: nothing logged, nothing restarted; an answer to another question does nothing.
        ui.click(ui.find(QStringLiteral("restartConfirmationCancel")));
        idle();
        EXPECT_TRUE(strip()->pendingRestart().isNull());
        strip()->confirmRestart(QUuid::createUuid().toString(QUuid::WithoutBraces));
        idle();
        EXPECT_EQ(adapters.made.size(), made);
        EXPECT_EQ(linesWith(log, QStringLiteral("new chat tapped")), 0);
    }

    // Confirmed, even though the agent finished in the meantime.
    strip()->newChat();
    ui.settle();
    setStatus(AgentChatStatus::idle());
    const qsizetype made = adapters.made.size();
    EXPECT_EQ(linesWith(log, QStringLiteral("new chat tapped")), 0);
    ui.click(ui.find(QStringLiteral("restartConfirmationConfirm")));
    ASSERT_TRUE(restarted(made));
    EXPECT_EQ(adapter().context.configuration.sessionMode, TerminalAgentLaunchConfiguration::SessionMode::new_);
    EXPECT_EQ(linesWith(log, QStringLiteral("new chat tapped agent=codex")), 1);
    EXPECT_TRUE(strip()->pendingRestart().isNull());
}

TEST_F(StripCardTest, AnAgentThatIsNotBusyStartsANewChatAtOnce) {
    test::CategoryLog log("com.quillmere.app.agent-chat");
    const struct {
        const char* name;
        AgentChatStatus status;
    } cases[] = {
        {"idle", AgentChatStatus::idle()},
        {"starting", AgentChatStatus::starting()},
        {"exited", AgentChatStatus::exited()},
        {"failed", AgentChatStatus::failed(QStringLiteral("no network"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ui.runUntil([&] { return !chat->isConnecting(); }));
        setStatus(c.status);
        const qsizetype made = adapters.made.size();
        const qsizetype logged = linesWith(log, QStringLiteral("new chat tapped agent=codex"));
        strip()->newChat();
        EXPECT_TRUE(strip()->pendingRestart().isNull());
        EXPECT_EQ(linesWith(log, QStringLiteral("new chat tapped agent=codex")), logged + 1);
        ASSERT_TRUE(restarted(made));
    }
}

TEST_F(StripCardTest, ThePickerOpensFreshBelowTheChatsPillAndItsChoicesReopenConversations) {
    test::CategoryLog log("com.quillmere.app.agent-chat");
    const QString current = QStringLiteral("019a5f0e-1111-7222-8333-444455556666");
    const QString other = QStringLiteral("019a5f0e-aaaa-7bbb-8ccc-ddddeeeeffff");
    test::editTranscript(*chat, [&](AgentChatTranscript& t) { t.conversationID = current; });
    Q_EMIT chat->changed();

    const auto openPicker = [&]() -> QQuickItem* {
        ui.click(part(QStringLiteral("agentStripChats")));
        ui.settle();
        return ui.find(QStringLiteral("conversationPicker"));
    };
    QQuickItem* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(strip()->showConversations());
    EXPECT_TRUE(log.messages().contains("chats picker toggled agent=codex open=true"))
        << log.messages().join('\n').toStdString();
    EXPECT_EQ(picker->property("agent").toString(), "codex");
    EXPECT_EQ(picker->property("directory").toString(), chat->directory());
    EXPECT_EQ(picker->property("currentConversationID").toString(), current);
    EXPECT_EQ(picker->property("currentConversationTitle").toString(), "Current chat · new");
    EXPECT_GE(ui.sceneRect(picker).top(), ui.sceneRect(part(QStringLiteral("agentStripChats"))).bottom());

    // The open conversation: the popover closes and nothing else happens.
    const qsizetype made = adapters.made.size();
    QMetaObject::invokeMethod(picker, "conversationChosen", Q_ARG(QString, current), Q_ARG(QString, "Now"));
    ui.settle();
    EXPECT_FALSE(strip()->showConversations());
    EXPECT_EQ(ui.find(QStringLiteral("conversationPicker")), nullptr);
    idle();
    EXPECT_EQ(adapters.made.size(), made);
    EXPECT_TRUE(strip()->pendingRestart().isNull());

    // The pill closes it again, and logs that.
    ASSERT_NE(openPicker(), nullptr);
    ui.click(part(QStringLiteral("agentStripChats")));
    ui.settle();
    EXPECT_FALSE(strip()->showConversations());
    EXPECT_TRUE(log.messages().contains("chats picker toggled agent=codex open=false"));

    // While busy, the latest and another conversation ask first, the title one safe line.
    setStatus(AgentChatStatus::working());
    QMetaObject::invokeMethod(openPicker(), "latestChosen");
    ui.settle();
    EXPECT_FALSE(strip()->showConversations());
    EXPECT_EQ(question("title"), "Reopen the latest chat?");
    EXPECT_EQ(question("message"),
              "Codex reopens its most recent conversation in this folder. Codex is still "
              "working; doing this now interrupts it.");
    strip()->dismissRestart();
    QMetaObject::invokeMethod(openPicker(), "conversationChosen", Q_ARG(QString, other),
                              Q_ARG(QString, QStringLiteral("Fix\nthe \u202Ebuild")));
    ui.settle();
    EXPECT_EQ(question("title"), "Open “Fix the  build”?");
    EXPECT_EQ(question("message"),
              "Codex reopens that conversation in this card. Codex is still working; doing this now interrupts it.");
    idle();
    EXPECT_EQ(adapters.made.size(), made);

    // Confirmed, it resumes exactly that conversation.
    ui.click(ui.find(QStringLiteral("restartConfirmationConfirm")));
    ASSERT_TRUE(restarted(made));
    EXPECT_EQ(adapter().context.configuration.sessionMode, TerminalAgentLaunchConfiguration::SessionMode::exact);
    EXPECT_EQ(adapter().context.configuration.sessionSelector, other);
}

// A short folder name shows whole wherever the strip has room for it: a chip is cut only
// when the row is full.
TEST_F(StripCardTest, AShortFolderNameShowsWhole) {
    QQuickItem* view = stripView();
    const auto value = [&] {
        return itemNamed(part(QStringLiteral("agentStripFolder")), QStringLiteral("agentStripChipValue"));
    };
    // A compact strip gives a chip less room: a name longer than that is cut there alone.
    const struct {
        const char* name;
        bool wholeWhenCompact;
    } cases[] = {{"home", true}, {"ne", true}, {"newcomer-e2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = ui.home.filePath(QString::fromUtf8(c.name));
        QDir().mkpath(folder);
        chat->setDirectory(folder);
        Q_EMIT chat->changed();
        for (const double width : {960.0, 640.0, 420.0}) {
            SCOPED_TRACE(width);
            view->setWidth(width);
            ui.settle();
            EXPECT_EQ(value()->property("text").toString(), QString::fromUtf8(c.name));
            EXPECT_EQ(value()->property("truncated").toBool(), width < 640 && !c.wholeWhenCompact) << value()->width();
        }
    }
}

TEST_F(StripCardTest, TheStripIsCompactBelow640AndShowsTheGitBranchItFinds) {
    // A long folder name, a branch read from the repository's HEAD, gauges and a status.
    const QString folder = ui.home.filePath(QStringLiteral("a-rather-long-project-folder-name-for-the-chip"));
    QDir().mkpath(folder + QStringLiteral("/.git"));
    QFile head(folder + QStringLiteral("/.git/HEAD"));
    ASSERT_TRUE(head.open(QIODevice::WriteOnly));
    head.write("ref: refs/heads/feature/session-strip\n");
    head.close();
    EXPECT_FALSE(part(QStringLiteral("agentStripGit"))->isVisible()) << "no branch, no chip";
    chat->setDirectory(folder);
    chat->refreshGit();
    ASSERT_TRUE(ui.runUntil([&] { return strip()->hasGitBranch(); }));
    test::editTranscript(*chat, [](AgentChatTranscript& t) {
        t.status = AgentChatStatus::working();
        t.activity = AgentChatActivity::of(AgentChatActivity::Kind::thinking);
        t.usage.contextUsed = 120000;
        t.usage.contextSize = 200000;
        t.usage.rateLimitUtilization = 0.42;
        t.usage.rateLimitWindow = QStringLiteral("5h");
    });
    Q_EMIT chat->changed();
    ui.settle();
    EXPECT_TRUE(part(QStringLiteral("agentStripGit"))->isVisible());
    EXPECT_FALSE(part(QStringLiteral("agentStripGitDirty"))->isVisible());
    EXPECT_EQ(strip()->gitBranch(), "feature/session-strip");
    EXPECT_EQ(strip()->gitHelp(), "git branch");

    QQuickItem* view = stripView();
    const auto chipWidth = [&](const char* chip) {
        return itemNamed(part(QString::fromUtf8(chip)), QStringLiteral("agentStripChipValue"))->width();
    };
    // At 640 the row may be too full for the chips' 96 points: they give way.
    const struct {
        double width;
        bool compact;
        double chipLimit;
        const char* screenshot;
    } cases[] = {
        {900, false, 96, "session-strip"}, {640, false, 96, nullptr}, {639.5, true, 70, "session-strip-compact"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        view->setWidth(c.width);
        ui.settle();
        EXPECT_EQ(strip()->compact(), c.compact);
        EXPECT_EQ(part(QStringLiteral("agentStripStatusLabel"))->isVisible(), !c.compact);
        EXPECT_EQ(part(QStringLiteral("agentUsageWord"))->isVisible(), !c.compact);
        EXPECT_EQ(part(QStringLiteral("agentRateLimitLabel"))->isVisible(), !c.compact);
        EXPECT_TRUE(part(QStringLiteral("agentUsagePercent"))->isVisible());
        EXPECT_TRUE(part(QStringLiteral("agentRateLimitPercent"))->isVisible());
        if (c.width == 640) {
            EXPECT_LE(chipWidth("agentStripFolder"), c.chipLimit);
        } else {
            EXPECT_EQ(chipWidth("agentStripFolder"), c.chipLimit);
            EXPECT_EQ(chipWidth("agentStripGit"), c.chipLimit);
        }
        EXPECT_LE(ui.sceneRect(part(QStringLiteral("agentStripGit"))).right(), ui.sceneRect(view).right() - 10 + 0.5)
            << "nothing runs past the padding";
        EXPECT_EQ(view->height(), 34);
        if (c.screenshot) ui.saveScreenshotIfAsked(QString::fromUtf8(c.screenshot), ui.sceneRect(view).toAlignedRect());
    }
    EXPECT_EQ(part(QStringLiteral("agentUsagePercent"))->property("text").toString(), "60%");
    EXPECT_EQ(part(QStringLiteral("agentRateLimitPercent"))->property("text").toString(), "42%");
    EXPECT_EQ(part(QStringLiteral("agentRateLimitFill"))->width(), 34 * 0.42);

    // A gauge without its figures takes no room.
    const double statusX = ui.sceneRect(part(QStringLiteral("agentStripStatus"))).left();
    test::editTranscript(*chat, [](AgentChatTranscript& t) {
        t.usage.contextSize.reset();
        t.usage.rateLimitUtilization = std::numeric_limits<double>::infinity();
    });
    Q_EMIT chat->changed();
    ui.settle();
    EXPECT_FALSE(part(QStringLiteral("agentUsageIndicator"))->isVisible());
    EXPECT_FALSE(part(QStringLiteral("agentRateLimitIndicator"))->isVisible());
    EXPECT_EQ(ui.sceneRect(part(QStringLiteral("agentStripStatus"))).left(), statusX)
        << "the right-hand items stay at the right edge";
    EXPECT_LT(ui.sceneRect(part(QStringLiteral("agentStripStatus"))).width(), 30) << "the dot alone";
}

}  // namespace
}  // namespace qm::sessionstriptests
