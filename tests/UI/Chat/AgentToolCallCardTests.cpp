#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickItem>

#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentChatSearchController.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Chat/AgentToolCallCardValues.h"
#include "UI/Support/ChatTranscriptFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::toolcallcardtests {
namespace {

using namespace std::chrono_literals;
namespace Card = AgentToolCallCardValues;

const AgentChatTimestamp kToolCallStart{std::chrono::seconds(1700000000)};

// Counts are written in a locale with grouping, as a user's would be.
class ToolCallValuesTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

AgentToolCall toolCall(AgentToolKind kind, const QString& title = QStringLiteral("notes.txt")) {
    return AgentToolCall{.id = QStringLiteral("t1"),
                         .kind = kind,
                         .title = title,
                         .status = AgentToolCallStatus::running,
                         .startedAt = kToolCallStart};
}

QStringList statisticTexts(const QVariantMap& view) {
    QStringList texts;
    for (const QVariant& piece : view.value(QStringLiteral("statistic")).toList())
        texts.append(piece.toMap().value(QStringLiteral("text")).toString() + QLatin1Char('@') +
                     piece.toMap().value(QStringLiteral("colour")).toString());
    return texts;
}

QStringList rowTexts(const QVariantMap& diff) {
    QStringList texts;
    for (const QVariant& row : diff.value(QStringLiteral("rows")).toList())
        texts.append(row.toMap().value(QStringLiteral("text")).toString());
    return texts;
}

// `count` diff lines joined by line feeds, none at the end.
QString diffOfLines(qsizetype count) {
    QStringList lines;
    for (qsizetype i = 0; i < count; ++i) lines.append(QStringLiteral("+line %1").arg(i));
    return lines.join(u'\n');
}

TEST_F(ToolCallValuesTest, ASucceededCallSaysHowLongItTookToTheNearestSecond) {
    const struct {
        std::optional<std::chrono::milliseconds> took;
        AgentToolCallStatus status;
        const char* word;
    } cases[] = {
        {900ms, AgentToolCallStatus::succeeded, "Done"},
        {1000ms, AgentToolCallStatus::succeeded, "Done · 1s"},
        {1500ms, AgentToolCallStatus::succeeded, "Done · 2s"},
        {2500ms, AgentToolCallStatus::succeeded, "Done · 3s"},
        {2499ms, AgentToolCallStatus::succeeded, "Done · 2s"},
        {std::nullopt, AgentToolCallStatus::succeeded, "Done"},
        {2500ms, AgentToolCallStatus::failed, "Failed"},
        {std::nullopt, AgentToolCallStatus::cancelled, "Stopped"},
    };
    for (const auto& c : cases) {
        AgentToolCall call = toolCall(AgentToolKind::command);
        call.status = c.status;
        if (c.took) call.finishedAt = call.startedAt + *c.took;
        EXPECT_EQ(Card::statusText(call), QString::fromUtf8(c.word)) << c.word;
    }
}

TEST_F(ToolCallValuesTest, TheStatisticCountsDiffLinesOrTheLinesAndMatchesOfTheWholeOutput) {
    const QString manyLines = QString(QStringLiteral("hit\n")).repeated(1499) + QStringLiteral("hit");
    const struct {
        AgentToolKind kind;
        std::optional<QString> output;
        std::optional<QString> diff;
        QStringList statistic;
    } cases[] = {
        {AgentToolKind::read, QStringLiteral("one"), std::nullopt, {QStringLiteral("1 line@chatInkTertiary")}},
        {AgentToolKind::read, QStringLiteral("one\ntwo"), std::nullopt, {QStringLiteral("2 lines@chatInkTertiary")}},
        {AgentToolKind::read, QStringLiteral("one\ntwo\n"), std::nullopt, {QStringLiteral("3 lines@chatInkTertiary")}},
        // A carriage return and line feed end one line, as a line feed does.
        {AgentToolKind::read,
         QStringLiteral("one\r\ntwo\r\nthree"),
         std::nullopt,
         {QStringLiteral("3 lines@chatInkTertiary")}},
        {AgentToolKind::search, QStringLiteral("a\r\nb"), std::nullopt, {QStringLiteral("2 matches@chatInkTertiary")}},
        {AgentToolKind::search, QStringLiteral("one"), std::nullopt, {QStringLiteral("1 match@chatInkTertiary")}},
        {AgentToolKind::search, manyLines, std::nullopt, {QStringLiteral("1,500 matches@chatInkTertiary")}},
        {AgentToolKind::search, QString(), std::nullopt, {}},
        {AgentToolKind::search, std::nullopt, std::nullopt, {}},
        {AgentToolKind::command, QStringLiteral("one\ntwo"), std::nullopt, {}},
        {AgentToolKind::edit, QStringLiteral("one"), QString(), {"+0@chatOk", " −0@chatBad"}},
        {AgentToolKind::read,
         QStringLiteral("one"),
         QStringLiteral("--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n"),
         {"+1@chatOk", " −1@chatBad"}},
    };
    for (const auto& c : cases) {
        AgentToolCall call = toolCall(c.kind);
        call.output = c.output;
        call.diff = c.diff;
        EXPECT_EQ(statisticTexts(Card::values(call, {}, {})), c.statistic)
            << c.output.value_or(QStringLiteral("(none)")).left(20).toStdString();
    }
}

TEST(ToolCallDiffTest, DiffCountsLeaveOutFileHeadersAndEmptyLines) {
    const struct {
        const char* diff;
        qsizetype added;
        qsizetype removed;
    } cases[] = {
        {"", 0, 0},
        {"--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new", 1, 1},
        // A removed line whose own text begins with two hyphens reads as a header.
        {"--- a\n+++ b\n@@\n--- removed rule\n-x\n+y\n+z", 2, 1},
        {"\n\n+a\n\n-b\n context\n\\ No newline at end of file\n", 1, 1},
        {"+a\r\n-b\r\n+c\r\n", 2, 1},
    };
    for (const auto& c : cases) {
        const Card::DiffCounts counts = Card::diffCounts(QString::fromUtf8(c.diff));
        EXPECT_EQ(counts, (Card::DiffCounts{c.added, c.removed})) << c.diff;
    }
}

TEST(ToolCallDiffTest, ARowShowsAUniformMarkerAndIsColouredByItsRawLine) {
    const struct {
        const char* raw;
        const char* shown;
        const char* colour;
        const char* tint;
    } cases[] = {
        {"--- a/notes.txt", "--- a/notes.txt", "chatInkTertiary", ""},
        {"+++ b/notes.txt", "+++ b/notes.txt", "chatInkTertiary", ""},
        {"@@ -1,2 +1,2 @@", "@@ -1,2 +1,2 @@", "chatInkTertiary", ""},
        {"+ added", "+ added", "chatDiffAddedInk", "chatDiffAddedTint"},
        {"+added", "+ added", "chatDiffAddedInk", "chatDiffAddedTint"},
        {"- removed", "− removed", "chatDiffRemovedInk", "chatDiffRemovedTint"},
        {"-removed", "− removed", "chatDiffRemovedInk", "chatDiffRemovedTint"},
        {" word", "   word", "chatInkTertiary", ""},
        {"", "  ", "chatInkTertiary", ""},
        {"\\ No newline at end of file", "  \\ No newline at end of file", "chatInkTertiary", ""},
        // A line ended by a carriage return shows no trace of it.
        {"-old\r", "− old", "chatDiffRemovedInk", "chatDiffRemovedTint"},
        {"context\r", "  context", "chatInkTertiary", ""},
        {"\r", "  ", "chatInkTertiary", ""},
    };
    for (const auto& c : cases) {
        const Card::DiffRow row = Card::diffRow(QString::fromUtf8(c.raw));
        EXPECT_EQ(row,
                  (Card::DiffRow{QString::fromUtf8(c.shown), QString::fromUtf8(c.colour), QString::fromUtf8(c.tint)}))
            << c.raw;
    }
}

TEST_F(ToolCallValuesTest, ACollapsedDiffShowsFourteenLinesAndOffersMoreTextOnlyOnceAllAreShown) {
    const QString longLines = [] {
        QStringList lines;
        for (int i = 0; i < 400; ++i) lines.append(QStringLiteral("+") + QString(48, QChar(u'a' + i % 26)));
        return lines.join(u'\n');
    }();
    ASSERT_EQ(longLines.size(), 400 * 50 - 1);
    const QString threeLines = QString(3000, u'a') + u'\n' + QString(2999, u'b') + u'\n' + QString(2999, u'c');
    ASSERT_EQ(threeLines.size(), 9000);
    const struct {
        const char* name;
        QString diff;
        bool expanded;
        qsizetype characters;
        qsizetype rows;
        const char* toggle;
        qsizetype remaining;
    } cases[] = {
        {"14 lines", diffOfLines(14), false, 8000, 14, "", 0},
        {"15 lines", diffOfLines(15), false, 8000, 14, "Show 1 more line", 0},
        {"16 lines", diffOfLines(16), false, 8000, 14, "Show 2 more lines", 0},
        {"16 lines open", diffOfLines(16), true, 8000, 16, "Show less", 0},
        // The empty line after a last line feed is a row of its own.
        {"13 lines and a line feed", diffOfLines(13) + u'\n', false, 8000, 14, "", 0},
        {"14 lines and a line feed", diffOfLines(14) + u'\n', false, 8000, 14, "Show 1 more line", 0},
        {"9,000 characters in 3 lines", threeLines, false, 8000, 3, "", 1000},
        {"400 long lines", longLines, false, 8000, 14, "Show 147 more lines", 0},
        {"400 long lines open", longLines, true, 8000, 161, "Show less", 11999},
        {"400 long lines after a reveal", longLines, true, 24000, 400, "Show less", 0},
        {"empty", QString(), false, 8000, 1, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentChatBlockViewState state{.diffExpanded = c.expanded, .diffCharacters = c.characters};
        const QVariantMap diff = Card::diffValues(c.diff, state, false);
        EXPECT_EQ(rowTexts(diff).size(), c.rows);
        EXPECT_EQ(diff.value(QStringLiteral("lineToggle")).toString(), QString::fromUtf8(c.toggle));
        EXPECT_EQ(diff.value(QStringLiteral("remaining")).toLongLong(), c.remaining);
        EXPECT_EQ(diff.value(QStringLiteral("showMoreLabel")).toString(),
                  c.remaining > 0 ? QStringLiteral("Show more · %1 remaining").arg(QLocale().toString(c.remaining))
                                  : QString());
        EXPECT_EQ(diff.value(QStringLiteral("fullText")).toString(), c.diff);
    }
    // The cut of the 9,000 characters falls inside the third line.
    const QStringList rows = rowTexts(Card::diffValues(threeLines, {}, false));
    EXPECT_EQ(rows.last(), QStringLiteral("  ") + QString(1999, u'c'));
}

TEST_F(ToolCallValuesTest, TheHeaderNamesTheKindAndTheBodyOnlyWhatTheTitleDoesNotSay) {
    AgentToolCall edit = toolCall(AgentToolKind::edit);
    edit.detail = QStringLiteral("notes.txt");
    edit.locations = {QStringLiteral("/tmp/notes.txt"), QStringLiteral("/tmp/other.txt")};
    QVariantMap view = Card::values(edit, {}, {});
    EXPECT_EQ(view.value(QStringLiteral("symbol")).toString(), QStringLiteral("pencil.line"));
    EXPECT_EQ(view.value(QStringLiteral("kindLabel")).toString(), QStringLiteral("Edit"));
    EXPECT_EQ(view.value(QStringLiteral("accessibleLabel")).toString(), QStringLiteral("Expand Edit: notes.txt"));
    EXPECT_EQ(view.value(QStringLiteral("tooltip")).toString(), QStringLiteral("/tmp/notes.txt"));
    EXPECT_EQ(view.value(QStringLiteral("detail")).toString(), QString());
    EXPECT_TRUE(view.value(QStringLiteral("canExpand")).toBool());
    view = Card::values(edit, {.expanded = true}, {});
    EXPECT_EQ(view.value(QStringLiteral("accessibleLabel")).toString(), QStringLiteral("Collapse Edit: notes.txt"));

    AgentToolCall command = toolCall(AgentToolKind::command, QStringLiteral("ls -la"));
    view = Card::values(command, {.expanded = true}, {});
    EXPECT_EQ(view.value(QStringLiteral("symbol")).toString(), QStringLiteral("terminal"));
    EXPECT_EQ(view.value(QStringLiteral("kindLabel")).toString(), QString());
    EXPECT_EQ(view.value(QStringLiteral("tooltip")).toString(), QStringLiteral("ls -la"));
    // Nothing to open: no chevron, and it never reads as open.
    EXPECT_FALSE(view.value(QStringLiteral("canExpand")).toBool());
    EXPECT_FALSE(view.value(QStringLiteral("expanded")).toBool());
    EXPECT_EQ(view.value(QStringLiteral("accessibleLabel")).toString(), QStringLiteral("Expand Command: ls -la"));
    EXPECT_EQ(view.value(QStringLiteral("dotColour")).toString(), QStringLiteral("chatBusy"));
    EXPECT_TRUE(view.value(QStringLiteral("throbbing")).toBool());

    command.detail = QStringLiteral("in /tmp");
    command.diff = QString();
    command.output = QStringLiteral("total 0");
    view = Card::values(command, {.expanded = true}, {});
    EXPECT_EQ(view.value(QStringLiteral("detail")).toString(), QStringLiteral("in /tmp"));
    // An empty diff shows the output instead.
    EXPECT_FALSE(view.value(QStringLiteral("showsDiff")).toBool());
    EXPECT_TRUE(view.value(QStringLiteral("showsOutput")).toBool());
    EXPECT_EQ(view.value(QStringLiteral("output")).toString(), QStringLiteral("total 0"));
}

TEST_F(ToolCallValuesTest, TheOutputIsDrawnThroughItsWindowAndCopiedWhole) {
    AgentToolCall call = toolCall(AgentToolKind::command);
    call.output = QString(20000, u'o');
    const struct {
        qsizetype characters;
        qsizetype drawn;
        const char* label;
    } cases[] = {
        {8000, 8000, "Show more · 12,000 remaining"},
        {16000, 16000, "Show more · 4,000 remaining"},
        {24000, 20000, ""},
    };
    for (const auto& c : cases) {
        const QVariantMap view = Card::values(call, {.expanded = true, .characters = c.characters}, {});
        EXPECT_EQ(view.value(QStringLiteral("output")).toString().size(), c.drawn);
        EXPECT_EQ(view.value(QStringLiteral("outputShowMoreLabel")).toString(), QString::fromUtf8(c.label));
        EXPECT_EQ(view.value(QStringLiteral("outputFull")).toString(), *call.output);
    }
}

TEST_F(ToolCallValuesTest, TheSelectedMatchEmphasisesOnlyTheTextItLiesIn) {
    AgentToolCall call = toolCall(AgentToolKind::edit);
    call.diff = QStringLiteral("+x");
    const QStringList flags = {QStringLiteral("titleEmphasized"), QStringLiteral("detailEmphasized"),
                               QStringLiteral("outputEmphasized"), QStringLiteral("locationsEmphasized")};
    const struct {
        std::optional<AgentChatSearchField> field;
        const char* emphasized;
    } cases[] = {
        {std::nullopt, ""},
        {AgentChatSearchField::toolTitle, "titleEmphasized"},
        {AgentChatSearchField::toolDetail, "detailEmphasized"},
        {AgentChatSearchField::toolOutput, "outputEmphasized"},
        {AgentChatSearchField::toolLocation, "locationsEmphasized"},
        {AgentChatSearchField::toolDiff, "diff"},
    };
    for (const auto& c : cases) {
        AgentChatBlockContext context;
        if (c.field) context.match = AgentChatSearchMatch{.field = *c.field};
        const QVariantMap view = Card::values(call, {.expanded = true}, context);
        SCOPED_TRACE(c.emphasized);
        EXPECT_EQ(view.value(QStringLiteral("selected")).toBool(), c.field.has_value());
        for (const QString& flag : flags)
            EXPECT_EQ(view.value(flag).toBool(), flag == QLatin1String(c.emphasized)) << flag.toStdString();
        EXPECT_EQ(view.value(QStringLiteral("diff")).toMap().value(QStringLiteral("emphasized")).toBool(),
                  QLatin1String(c.emphasized) == QLatin1String("diff"));
    }
}

// --- The card in the transcript --------------------------------------------------------

// Tool call cards in the transcript view over a real session.
class ToolCallCardFixture : public test::ChatTranscriptFixture {
protected:
    void report(const AgentChatEvent& event) {
        test::ChatTranscriptFixture::report(event);
        flush();
    }
    // Starts a tool call in the reply "a" now.
    void start(AgentToolCall call) {
        call.startedAt = agentChatTimestamp(ui.clock.now());
        report(
            AgentChatEvent(AgentChatEvent::ToolCallStarted{.messageID = QStringLiteral("a"), .call = std::move(call)}));
    }
    QVariantMap view(const QString& blockID) const {
        AgentChatRowListModel* blocks = model->blocks(QStringLiteral("a"));
        return blocks ? blocks->value(blockID, QStringLiteral("view")).toMap() : QVariantMap();
    }
    QString text(const QString& objectName) const {
        QQuickItem* item = ui.find(objectName);
        return item ? item->property("text").toString() : QString();
    }
    QString label(const QString& objectName) const {
        QQuickItem* item = ui.find(objectName);
        return item ? item->property("label").toString() : QString();
    }
    QStringList texts(const QString& objectName) const {
        QStringList found;
        for (QQuickItem* item : ui.findAll(objectName))
            if (item->isVisible()) found.append(item->property("text").toString());
        return found;
    }
    void press(const QString& objectName) {
        QQuickItem* item = ui.find(objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        ui.click(item);
        flush();
    }
};

AgentChatEvent prompt() {
    return AgentChatEvent(
        AgentChatEvent::UserMessage{.id = QStringLiteral("u"), .text = QStringLiteral("go"), .attachments = {}});
}

AgentChatEvent finished(const QString& id, std::optional<QString> output, std::optional<QString> diff = std::nullopt) {
    return AgentChatEvent(AgentChatEvent::ToolCallUpdated{
        .id = id, .status = AgentToolCallStatus::succeeded, .output = std::move(output), .diff = std::move(diff)});
}

TEST_F(ToolCallCardFixture, AnEditShowsItsCountsItsTimeAndItsDiffRows) {
    open({prompt()});
    start(AgentToolCall{.id = QStringLiteral("e"),
                        .kind = AgentToolKind::edit,
                        .title = QStringLiteral("notes.txt"),
                        .status = AgentToolCallStatus::running});
    EXPECT_EQ(text(QStringLiteral("agentToolCallStatus")), QStringLiteral("Running"));
    ui.clock.advance(1450ms);
    report(finished(QStringLiteral("e"), std::nullopt, QStringLiteral("--- a\n+++ b\n@@\n-old\n+new")));

    EXPECT_EQ(texts(QStringLiteral("agentToolCallStatisticPiece")), (QStringList{"+1", " −1"}));
    EXPECT_EQ(text(QStringLiteral("agentToolCallStatus")), QStringLiteral("Done · 2s"));
    EXPECT_EQ(text(QStringLiteral("agentToolCallKind")), QStringLiteral("Edit"));
    QQuickItem* header = ui.find(QStringLiteral("agentToolCallHeader"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(view(QStringLiteral("e")).value(QStringLiteral("accessibleLabel")).toString(),
              QStringLiteral("Expand Edit: notes.txt"));
    EXPECT_TRUE(texts(QStringLiteral("agentDiffRow")).isEmpty());

    press(QStringLiteral("agentToolCallHeader"));
    EXPECT_EQ(texts(QStringLiteral("agentDiffRow")), (QStringList{"--- a", "+++ b", "@@", "− old", "+ new"}));
    EXPECT_EQ(view(QStringLiteral("e")).value(QStringLiteral("accessibleLabel")).toString(),
              QStringLiteral("Collapse Edit: notes.txt"));
    press(QStringLiteral("agentDiffCopy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("--- a\n+++ b\n@@\n-old\n+new"));
    press(QStringLiteral("agentToolCallHeader"));
    EXPECT_TRUE(texts(QStringLiteral("agentDiffRow")).isEmpty());
}

TEST_F(ToolCallCardFixture, AFifteenLineDiffHidesItsLastLineUntilAsked) {
    open({prompt()});
    start(AgentToolCall{.id = QStringLiteral("e"),
                        .kind = AgentToolKind::edit,
                        .title = QStringLiteral("long.txt"),
                        .status = AgentToolCallStatus::running,
                        .diff = diffOfLines(15)});
    press(QStringLiteral("agentToolCallHeader"));
    EXPECT_EQ(texts(QStringLiteral("agentDiffRow")).size(), 14);
    EXPECT_EQ(text(QStringLiteral("agentDiffLineToggle")), QStringLiteral("Show 1 more line"));
    press(QStringLiteral("agentDiffLineToggle"));
    EXPECT_EQ(texts(QStringLiteral("agentDiffRow")).size(), 15);
    EXPECT_EQ(texts(QStringLiteral("agentDiffRow")).last(), QStringLiteral("+ line 14"));
    EXPECT_EQ(text(QStringLiteral("agentDiffLineToggle")), QStringLiteral("Show less"));
}

TEST_F(ToolCallCardFixture, ASearchCountsTheMatchesOfItsWholeOutput) {
    open({prompt()});
    start(AgentToolCall{.id = QStringLiteral("s"),
                        .kind = AgentToolKind::search,
                        .title = QStringLiteral("TODO"),
                        .status = AgentToolCallStatus::running});
    report(finished(QStringLiteral("s"), QString(QStringLiteral("src/a.cpp:1: TODO\n")).repeated(1499) +
                                             QStringLiteral("src/b.cpp:2: TODO")));
    EXPECT_EQ(texts(QStringLiteral("agentToolCallStatisticPiece")), QStringList{QStringLiteral("1,500 matches")});
    EXPECT_EQ(text(QStringLiteral("agentToolCallKind")), QStringLiteral("Search"));
}

TEST_F(ToolCallCardFixture, ALongOutputPagesByEightThousandAndCopiesWhole) {
    open({prompt()});
    const QString output = QString(20000, u'x');
    start(AgentToolCall{.id = QStringLiteral("c"),
                        .kind = AgentToolKind::command,
                        .title = QStringLiteral("make"),
                        .status = AgentToolCallStatus::running});
    report(finished(QStringLiteral("c"), output));
    press(QStringLiteral("agentToolCallHeader"));
    EXPECT_EQ(text(QStringLiteral("agentToolCallOutput")).size(), 8000);
    EXPECT_EQ(label(QStringLiteral("agentToolCallOutputShowMore")), QStringLiteral("Show more · 12,000 remaining"));
    press(QStringLiteral("agentToolCallCopyOutput"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), output);
    EXPECT_TRUE(ui.find(QStringLiteral("agentToolCallCopyOutput"))->property("copied").toBool());

    press(QStringLiteral("agentToolCallOutputShowMore"));
    EXPECT_EQ(text(QStringLiteral("agentToolCallOutput")).size(), 16000);
    EXPECT_EQ(label(QStringLiteral("agentToolCallOutputShowMore")), QStringLiteral("Show more · 4,000 remaining"));
    press(QStringLiteral("agentToolCallOutputShowMore"));
    EXPECT_EQ(text(QStringLiteral("agentToolCallOutput")).size(), 20000);
    QQuickItem* more = ui.find(QStringLiteral("agentToolCallOutputShowMore"));
    EXPECT_TRUE(more == nullptr || !more->isVisible());
}

TEST_F(ToolCallCardFixture, ASelectedOutputMatchOpensTheCardAndDrawsPastIt) {
    open({prompt()});
    const QString output = QString(17990, u'x') + QStringLiteral("needle") + QString(12004, u'x');
    start(AgentToolCall{.id = QStringLiteral("c"),
                        .kind = AgentToolKind::command,
                        .title = QStringLiteral("make"),
                        .status = AgentToolCallStatus::running});
    report(finished(QStringLiteral("c"), output));
    start(AgentToolCall{.id = QStringLiteral("t"),
                        .kind = AgentToolKind::read,
                        .title = QStringLiteral("needle.txt"),
                        .status = AgentToolCallStatus::running,
                        .output = QStringLiteral("one")});
    EXPECT_TRUE(texts(QStringLiteral("agentToolCallOutput")).isEmpty());
    const auto border = [this](const QString& blockID) {
        QQuickItem* card = ui.find(QStringLiteral("agentToolCall-") + blockID);
        for (QQuickItem* child : card ? card->childItems() : QList<QQuickItem*>())
            if (child->objectName() == QLatin1String("agentToolCallFrame"))
                return child->property("border").value<QObject*>()->property("width").toDouble();
        return 0.0;
    };
    EXPECT_EQ(border(QStringLiteral("c")), 1.0);

    model->search()->setQuery(QStringLiteral("needle"));
    flush();
    ASSERT_TRUE(ui.runUntil([&] { return !model->search()->isSearching(); }));
    ASSERT_EQ(model->search()->selectedMatch()->field, AgentChatSearchField::toolOutput);
    EXPECT_TRUE(view(QStringLiteral("c")).value(QStringLiteral("expanded")).toBool());
    EXPECT_EQ(texts(QStringLiteral("agentToolCallOutput")), QStringList{output.left(24000)});
    EXPECT_EQ(view(QStringLiteral("c")).value(QStringLiteral("outputShowMoreLabel")).toString(),
              QStringLiteral("Show more · 6,000 remaining"));
    EXPECT_EQ(border(QStringLiteral("c")), 1.5);
    EXPECT_EQ(border(QStringLiteral("t")), 1.0);

    // A match in a title marks the card but leaves it closed; the first card stays open.
    model->search()->selectNext();
    flush();
    ASSERT_EQ(model->search()->selectedMatch()->field, AgentChatSearchField::toolTitle);
    EXPECT_FALSE(view(QStringLiteral("t")).value(QStringLiteral("expanded")).toBool());
    EXPECT_TRUE(view(QStringLiteral("t")).value(QStringLiteral("titleEmphasized")).toBool());
    EXPECT_EQ(border(QStringLiteral("t")), 1.5);
    EXPECT_EQ(border(QStringLiteral("c")), 1.0);
    EXPECT_TRUE(view(QStringLiteral("c")).value(QStringLiteral("expanded")).toBool());
    EXPECT_EQ(view(QStringLiteral("c")).value(QStringLiteral("outputDrawn")).toLongLong(), 24000);
}

TEST_F(ToolCallCardFixture, ASelectedDiffMatchShowsAllLinesAndKeepsItsWindowAfterShowLess) {
    open({prompt()});
    QStringList lines;
    for (int i = 0; i < 400; ++i) lines.append(QStringLiteral("+") + QString(99, u'a'));
    lines[300].replace(1, 6, QStringLiteral("needle"));
    const QString diff = lines.join(u'\n');
    ASSERT_EQ(diff.indexOf(QStringLiteral("needle")), 300 * 101 + 1);
    start(AgentToolCall{.id = QStringLiteral("e"),
                        .kind = AgentToolKind::edit,
                        .title = QStringLiteral("big.txt"),
                        .status = AgentToolCallStatus::running,
                        .diff = diff});
    const auto diffView = [this] { return view(QStringLiteral("e")).value(QStringLiteral("diff")).toMap(); };
    EXPECT_TRUE(diffView().isEmpty());

    model->search()->setQuery(QStringLiteral("needle"));
    flush();
    ASSERT_TRUE(ui.runUntil([&] { return !model->search()->isSearching(); }));
    ASSERT_EQ(model->search()->selectedMatch()->field, AgentChatSearchField::toolDiff);
    // 32,000 characters: 316 whole lines and the start of the next.
    EXPECT_EQ(texts(QStringLiteral("agentDiffRow")).size(), 317);
    EXPECT_EQ(text(QStringLiteral("agentDiffLineToggle")), QStringLiteral("Show less"));
    EXPECT_EQ(label(QStringLiteral("agentDiffShowMore")), QStringLiteral("Show more · 8,399 remaining"));
    EXPECT_TRUE(diffView().value(QStringLiteral("emphasized")).toBool());

    // The toggle sits below 317 rows, past the window's edge: the card's action directly.
    model->toggleDiff(QStringLiteral("a"), QStringLiteral("e"));
    flush();
    EXPECT_EQ(texts(QStringLiteral("agentDiffRow")).size(), 14);
    EXPECT_EQ(text(QStringLiteral("agentDiffLineToggle")), QStringLiteral("Show 303 more lines"));
    EXPECT_FALSE(ui.find(QStringLiteral("agentDiffShowMore"))->isVisible());
    model->toggleDiff(QStringLiteral("a"), QStringLiteral("e"));
    flush();
    EXPECT_EQ(texts(QStringLiteral("agentDiffRow")).size(), 317);
}

}  // namespace
}  // namespace qm::toolcallcardtests
