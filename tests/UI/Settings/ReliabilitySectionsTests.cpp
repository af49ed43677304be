#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QQuickItem>
#include <QRegularExpression>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "UI/Settings/ReliabilitySectionModel.h"
#include "UI/Settings/SettingsFiguresPolicy.h"
#include "UI/Support/QmlHarness.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

QString reliabilityText(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

bool reliabilityShown(const QQuickItem* item) { return item && item->isVisible(); }

QStringList reliabilityTexts(QmlHarness& ui, const char* name) {
    QStringList texts;
    for (const QQuickItem* item : ui.findAll(QString::fromLatin1(name))) texts.append(reliabilityText(item));
    return texts;
}

// The sheet over the harness's real usage and request stores.
void openReliabilitySheet(QmlHarness& ui) {
    ui.load(QStringLiteral("SettingsView.qml"));
    ui.state->setShowSettings(true);
    ui.settle();
}

void clickReliabilityButton(QmlHarness& ui, const char* identifier) {
    QQuickItem* button = ui.find(QString::fromLatin1(identifier));
    ASSERT_TRUE(reliabilityShown(button)) << identifier;
    ui.reveal(button);
    ui.click(button);
}

void recordReliabilityEvents(QmlHarness& ui, int count) {
    const UsageStore::Event::Kind kinds[] = {UsageStore::Event::Kind::command, UsageStore::Event::Kind::user,
                                             UsageStore::Event::Kind::tandrel};
    for (int i = 0; i < count; ++i)
        ui.usage->recordTranscript(kinds[i % 3], QStringLiteral("event %1").arg(i), QUuid::createUuid());
    ui.usage->waitForPendingWrites();
    ui.settle();
}

TEST(ReliabilitySectionsTest, AnEmptyLogShowsNoHeadingLogOrButtons) {
    QmlHarness ui;
    openReliabilitySheet(ui);

    EXPECT_TRUE(reliabilityShown(ui.find(QStringLiteral("settings.section.actionReliability"))));
    for (const char* name : {"settings.activity.heading", "settings.activity.log", "settings.activity.expand",
                             "settings.activity.clear", "settings.activity.resetPerformance"})
        EXPECT_FALSE(reliabilityShown(ui.find(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(reliabilityText(ui.find(QStringLiteral("settings.requests.line")))
                    .startsWith(QStringLiteral("Last 0 completed requests (up to 256)")));
    const QString dash = QStringLiteral("—");
    EXPECT_EQ(reliabilityTexts(ui, "settings.requests.value"),
              (QStringList{"0", "0", "0 / 0 recorded", "0", "0 / 0", "0 / 0", dash, dash + " / " + dash,
                           dash + " / " + dash}));
    EXPECT_EQ(reliabilityTexts(ui, "settings.usage.thisRun"), (QStringList{"0", "0", "0", "0", "0", "0", dash}));
}

TEST(ReliabilitySectionsTest, TheFiguresFollowBothStoresWhileTheSheetIsOpen) {
    QmlHarness ui;
    openReliabilitySheet(ui);

    ui.usage->beginVoiceSession();
    for (const QJsonObject& result : {QJsonObject{}, QJsonObject{}, QJsonObject{},
                                      QJsonObject{{"error", "the window is gone"}}, QJsonObject{{"status", "denied"}}})
        ui.usage->recordToolOutcome(result);
    ui.requestMetrics->begin(QStringLiteral("a"), QStringLiteral("voice"), 1);
    ui.requestMetrics->markEndpoint(QStringLiteral("a"), 1.5);
    ui.requestMetrics->finish(QStringLiteral("a"), RequestMetricOutcome::completed, 2.4);
    ui.requestMetrics->begin(QStringLiteral("b"), QStringLiteral("voice"), 3);
    ui.settle();

    const QStringList requests = reliabilityTexts(ui, "settings.requests.value");
    ASSERT_EQ(requests.size(), 9);
    EXPECT_EQ(requests.at(0), QStringLiteral("1"));
    EXPECT_EQ(requests.at(1), QStringLiteral("1"));
    EXPECT_EQ(requests.at(6), QStringLiteral("100%"));
    EXPECT_EQ(requests.at(8), QStringLiteral("900 ms / 900 ms"));
    EXPECT_TRUE(reliabilityText(ui.find(QStringLiteral("settings.requests.line")))
                    .startsWith(QStringLiteral("Last 1 completed requests")));
    EXPECT_EQ(reliabilityTexts(ui, "settings.usage.thisRun"), (QStringList{"1", "5", "3", "1", "1", "0", "75%"}));
    EXPECT_EQ(reliabilityTexts(ui, "settings.usage.allTime"), (QStringList{"1", "5", "3", "1", "1", "0", "75%"}));
}

TEST(ReliabilitySectionsTest, TheLogListsTheNewestFirstAndExpandsToAHundred) {
    QmlHarness ui;
    openReliabilitySheet(ui);

    recordReliabilityEvents(ui, 3);
    EXPECT_TRUE(reliabilityShown(ui.find(QStringLiteral("settings.activity.heading"))));
    EXPECT_EQ(reliabilityTexts(ui, "settings.activity.text"), (QStringList{"event 2", "event 1", "event 0"}));
    EXPECT_FALSE(reliabilityShown(ui.find(QStringLiteral("settings.activity.expand"))));
    EXPECT_TRUE(reliabilityShown(ui.find(QStringLiteral("settings.activity.clear"))));
    EXPECT_TRUE(reliabilityShown(ui.find(QStringLiteral("settings.activity.resetPerformance"))));
    const QStringList symbols = [&] {
        QStringList names;
        for (const QQuickItem* icon : ui.findAll(QStringLiteral("settings.activity.icon")))
            names.append(icon->property("name").toString());
        return names;
    }();
    EXPECT_EQ(symbols, (QStringList{"wand.and.stars", "person.fill", "bolt.fill"}));
    const QRegularExpression time(QStringLiteral("^[A-Z][a-z]{2} \\d{1,2}, \\d{2}:\\d{2}$"));
    for (const QString& shown : reliabilityTexts(ui, "settings.activity.time"))
        EXPECT_TRUE(time.match(shown).hasMatch()) << shown.toStdString();

    recordReliabilityEvents(ui, 6);
    QQuickItem* expand = ui.find(QStringLiteral("settings.activity.expand"));
    ASSERT_TRUE(reliabilityShown(expand));
    EXPECT_EQ(reliabilityText(expand), QStringLiteral("Show all 9"));
    EXPECT_EQ(expand->property("accessibleName").toString(), QStringLiteral("Show more recent activity"));
    EXPECT_EQ(ui.findAll(QStringLiteral("settings.activity.row")).size(), 8);
    EXPECT_EQ(reliabilityTexts(ui, "settings.activity.text").first(), QStringLiteral("event 5"));
    ui.reveal(ui.find(QStringLiteral("settings.section.actionReliability")));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-reliability"),
                             ui.sceneRect(ui.find(QStringLiteral("settingsCard"))).toRect());

    recordReliabilityEvents(ui, 441);
    EXPECT_EQ(reliabilityText(expand), QStringLiteral("Show all 450"));
    clickReliabilityButton(ui, "settings.activity.expand");
    EXPECT_EQ(reliabilityText(expand), QStringLiteral("Show less"));
    EXPECT_EQ(expand->property("accessibleName").toString(), QStringLiteral("Show less recent activity"));
    const QStringList expanded = reliabilityTexts(ui, "settings.activity.text");
    ASSERT_EQ(expanded.size(), 100);
    EXPECT_EQ(expanded.first(), QStringLiteral("event 440"));
    EXPECT_EQ(expanded.last(), QStringLiteral("event 341"));

    clickReliabilityButton(ui, "settings.activity.expand");
    EXPECT_EQ(ui.findAll(QStringLiteral("settings.activity.row")).size(), 8);
}

TEST(ReliabilitySectionsTest, ALongEventTextIsCutToTwoLines) {
    QmlHarness ui;
    openReliabilitySheet(ui);
    ui.usage->recordTranscript(
        UsageStore::Event::Kind::user,
        QString(280, QLatin1Char('w')).replace(QRegularExpression(QStringLiteral("w{7}")), QStringLiteral("words ")),
        QUuid::createUuid());
    ui.settle();
    QQuickItem* text = ui.find(QStringLiteral("settings.activity.text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("lineCount").toInt(), 2);
    EXPECT_TRUE(text->property("truncated").toBool());
}

TEST(ReliabilitySectionsTest, ClearingCollapsesTheLogAndHidesIt) {
    QmlHarness ui;
    openReliabilitySheet(ui);
    recordReliabilityEvents(ui, 12);
    clickReliabilityButton(ui, "settings.activity.expand");
    ASSERT_TRUE(ui.reliabilitySection->showAllActivity());

    clickReliabilityButton(ui, "settings.activity.clear");
    EXPECT_FALSE(ui.reliabilitySection->showAllActivity());
    EXPECT_TRUE(ui.usage->events().isEmpty());
    EXPECT_TRUE(ui.errors->toasts().isEmpty());
    for (const char* name : {"settings.activity.heading", "settings.activity.log", "settings.activity.clear"})
        EXPECT_FALSE(reliabilityShown(ui.find(QString::fromLatin1(name)))) << name;

    // A log that fills up again starts short.
    recordReliabilityEvents(ui, 10);
    EXPECT_EQ(reliabilityText(ui.find(QStringLiteral("settings.activity.expand"))), QStringLiteral("Show all 10"));
    EXPECT_EQ(ui.findAll(QStringLiteral("settings.activity.row")).size(), 8);
}

TEST(ReliabilitySectionsTest, AFailedClearShowsAnErrorToastForNineSeconds) {
    QmlHarness ui;
    openReliabilitySheet(ui);
    recordReliabilityEvents(ui, 10);
    clickReliabilityButton(ui, "settings.activity.expand");

    // A folder where the usage file belongs cannot be replaced by a file, even by root.
    const QString path = UsageStore::filePath(ui.home.filePath(QStringLiteral("support")));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/held")));

    clickReliabilityButton(ui, "settings.activity.clear");
    EXPECT_FALSE(ui.reliabilitySection->showAllActivity());
    EXPECT_FALSE(reliabilityShown(ui.find(QStringLiteral("settings.activity.log"))));
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    const Toast& toast = ui.errors->toasts().first();
    EXPECT_EQ(toast.style, ToastStyle::error);
    EXPECT_EQ(toast.title, QStringLiteral("Activity log could not be cleared"));
    EXPECT_EQ(toast.message, QStringLiteral("Close other copies of Quillmere and try again."));
    EXPECT_FALSE(toast.hasActionButton());

    ui.clock.advance(8900ms);
    ui.settle();
    EXPECT_EQ(ui.errors->toasts().size(), 1);
    ui.clock.advance(200ms);
    ui.settle();
    EXPECT_TRUE(ui.errors->toasts().isEmpty());
}

TEST(ReliabilitySectionsTest, ResetZeroesTheCountersAndKeepsTheLog) {
    QmlHarness ui;
    openReliabilitySheet(ui);
    ui.usage->beginVoiceSession();
    ui.usage->recordToolOutcome({});
    ui.usage->recordToolOutcome(QJsonObject{{"error", "no window"}});
    recordReliabilityEvents(ui, 2);
    ASSERT_EQ(reliabilityTexts(ui, "settings.usage.allTime").last(), QStringLiteral("50%"));

    clickReliabilityButton(ui, "settings.activity.resetPerformance");
    const QString dash = QStringLiteral("—");
    EXPECT_EQ(reliabilityTexts(ui, "settings.usage.thisRun"), (QStringList{"0", "0", "0", "0", "0", "0", dash}));
    EXPECT_EQ(reliabilityTexts(ui, "settings.usage.allTime"), (QStringList{"0", "0", "0", "0", "0", "0", dash}));
    EXPECT_EQ(ui.usage->events().size(), 2);
    EXPECT_TRUE(reliabilityShown(ui.find(QStringLiteral("settings.activity.log"))));
}

TEST(ReliabilitySectionsTest, TheButtonsCarryTheirLabelsAndHelp) {
    QmlHarness ui;
    openReliabilitySheet(ui);
    recordReliabilityEvents(ui, 9);
    const struct {
        const char* identifier;
        const char* title;
        const char* accessible;
        const char* help;
    } cases[] = {
        {"settings.activity.expand", "Show all 9", "Show more recent activity",
         "Show up to one hundred recent activity entries"},
        {"settings.activity.clear", "Clear activity log", "Clear Quillmere activity log",
         "Remove the recent activity history"},
        {"settings.activity.resetPerformance", "Reset performance stats", "Reset Quillmere performance statistics",
         "Reset the accumulated performance totals"},
    };
    for (const auto& c : cases) {
        QQuickItem* button = ui.find(QString::fromLatin1(c.identifier));
        ASSERT_NE(button, nullptr) << c.identifier;
        EXPECT_EQ(reliabilityText(button), QString::fromUtf8(c.title));
        EXPECT_EQ(button->property("accessibleName").toString(), QString::fromUtf8(c.accessible));
        EXPECT_EQ(button->property("help").toString(), QString::fromUtf8(c.help));
    }
}

// Every symbol the settings sheet names draws something: a name without a path draws nothing.
TEST(ReliabilitySectionsTest, EverySymbolTheSheetNamesIsDrawn) {
    QStringList names;
    const QDir settings(QStringLiteral(QM_SOURCE_TREE_DIR "/UI/Settings"));
    const QRegularExpression named(QStringLiteral("\\b(?:symbol|name): \"([a-z0-9.]+)\""));
    for (const QString& file : settings.entryList({QStringLiteral("Settings*.qml")}, QDir::Files)) {
        QFile source(settings.filePath(file));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        for (const auto& match : named.globalMatch(text)) names.append(match.captured(1));
    }
    using Kind = UsageStore::Event::Kind;
    for (Kind kind : {Kind::command, Kind::user, Kind::tandrel}) names.append(SettingsFiguresPolicy::kindSymbol(kind));
    names.removeDuplicates();
    ASSERT_GT(names.size(), 10);

    QmlHarness ui;
    QQuickItem* symbol = ui.loadInline("import QtQuick\nimport Quillmere.UI\nSymbol { size: 16 }");
    ASSERT_NE(symbol, nullptr);
    for (const QString& name : names) {
        symbol->setProperty("name", name);
        EXPECT_FALSE(symbol->property("shape").isNull()) << name.toStdString();
    }
}

}  // namespace
}  // namespace qm
