#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "App/AppDelegate.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "UI/Window/WindowFrameAutosave.h"

namespace qm::mainwindowtests {
namespace {

// The window needs a GUI application, which this test process is not: the probe
// opens the real window in a child and reports what it saw.
class MainWindowTest : public ::testing::Test {
protected:
    // One screen of the given size; the default holds the window's own size.
    QJsonObject probe(const QStringList& steps, QSize screen = QSize(1920, 1080)) {
        const QString screens = home.path() + QStringLiteral("/screens.json");
        QFile file(screens);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QJsonObject only{{"name", "probe"},           {"x", 0},           {"y", 0},  {"width", screen.width()},
                               {"height", screen.height()}, {"logicalDpi", 96}, {"dpr", 1}};
        // Without the platform's stand-in frame, a window's geometry is where we placed it.
        file.write(QJsonDocument(QJsonObject{{"windowFrameMargins", false}, {"screens", QJsonArray{only}}}).toJson());
        file.close();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens);
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/window-probe"), QStringList{home.path()} + steps);
        EXPECT_TRUE(process.waitForFinished(120000));
        const QByteArray errors = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput(), &parseError);
        EXPECT_EQ(parseError.error, QJsonParseError::NoError) << errors.toStdString();
        return document.object();
    }

    QSettingsUserDefaults defaults() { return QSettingsUserDefaults(home.path() + QStringLiteral("/defaults.ini")); }

    static QJsonArray rect(int x, int y, int w, int h) { return QJsonArray{x, y, w, h}; }
    static QJsonArray size(const QJsonArray& geometry) { return QJsonArray{geometry[2], geometry[3]}; }

    static bool showsText(const QJsonObject& step, const QString& text) {
        for (const QJsonValue& shown : step["texts"].toArray())
            if (shown["text"].toString() == text) return true;
        return false;
    }

    QTemporaryDir home;
};

TEST_F(MainWindowTest, OpensAtItsSizeCentredWithTitleColourAndMinimum) {
    const QJsonObject launch = probe({})["launch"].toObject();
    EXPECT_EQ(size(launch["geometry"].toArray()), (QJsonArray{1440, 900}));
    EXPECT_EQ(launch["minimumSize"].toArray(), (QJsonArray{980, 640}));
    EXPECT_EQ(launch["title"].toString(), QStringLiteral("Quillmere"));
    // Red 0.03, green 0.07, blue 0.1.
    EXPECT_EQ(launch["color"].toString(), QStringLiteral("#08121a"));
    EXPECT_TRUE(launch["visible"].toBool());
}

// The window's first frame does not wait for the services it does not show; they
// start once it has drawn.
TEST_F(MainWindowTest, ServicesTheFirstFrameDoesNotNeedStartOnceTheWindowHasDrawn) {
    const QJsonObject launch = probe({})["launch"].toObject();
    EXPECT_FALSE(launch["servicesBeforeFirstFrame"].toBool());
    EXPECT_TRUE(launch["servicesAfterFirstFrame"].toBool());
}

TEST_F(MainWindowTest, OnAScreenSmallerThanItsSizeItOpensFittedToTheScreen) {
    const QSize laptop(1280, 800);
    EXPECT_EQ(probe({}, laptop)["launch"].toObject()["geometry"].toArray(), rect(0, 0, 1280, 800));
    // A frame saved on a larger screen comes back whole on this one.
    defaults().set(WindowFrameAutosave::defaultsKey(AppDelegate::frameAutosaveName),
                   QStringLiteral("600 300 1200 760"));
    EXPECT_EQ(probe({}, laptop)["launch"].toObject()["geometry"].toArray(), rect(80, 40, 1200, 760));
}

TEST_F(MainWindowTest, MenuHoldsEveryEntryWithItsShortcut) {
    struct Entry {
        const char* text;  // nullptr: a separator
        QKeySequence shortcut;
    };
    const auto ctrl = Qt::ControlModifier;
    const auto shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
    const std::vector<std::pair<const char*, std::vector<Entry>>> expected = {
        {"Quillmere",
         {{"About Quillmere", {}},
          {nullptr, {}},
          {"Settings…", QKeySequence(ctrl | Qt::Key_Comma)},
          {nullptr, {}},
          {"Quit Quillmere", QKeySequence(ctrl | Qt::Key_Q)}}},
        {"Edit",
         {{"Undo", QKeySequence(ctrl | Qt::Key_Z)},
          {"Redo", QKeySequence(shiftCtrl | Qt::Key_Z)},
          {nullptr, {}},
          {"Cut", QKeySequence(ctrl | Qt::Key_X)},
          {"Copy", QKeySequence(ctrl | Qt::Key_C)},
          {"Paste", QKeySequence(ctrl | Qt::Key_V)},
          {"Select All", QKeySequence(ctrl | Qt::Key_A)}}},
        {"Canvas",
         {{"Capture Screenshot", QKeySequence(shiftCtrl | Qt::Key_S)},
          {"Zoom to Fit", QKeySequence(ctrl | Qt::Key_0)},
          {"Tile Nodes", QKeySequence(shiftCtrl | Qt::Key_T)},
          {"Agent Updates", QKeySequence(shiftCtrl | Qt::Key_A)}}},
        {"Window", {{"Minimize", QKeySequence(ctrl | Qt::Key_M)}, {"Maximize", {}}}},
        {"Help", {{"Report an Issue…", {}}}},
    };

    const QJsonArray menus = probe({})["menus"].toArray();
    ASSERT_EQ(menus.size(), qsizetype(expected.size()));
    for (qsizetype m = 0; m < menus.size(); ++m) {
        const auto& [title, entries] = expected[size_t(m)];
        const QJsonObject menu = menus[m].toObject();
        EXPECT_EQ(menu["title"].toString(), QString::fromUtf8(title));
        const QJsonArray items = menu["items"].toArray();
        ASSERT_EQ(items.size(), qsizetype(entries.size())) << title;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const Entry& entry = entries[size_t(i)];
            const QJsonObject item = items[i].toObject();
            if (!entry.text) {
                EXPECT_TRUE(item["separator"].toBool()) << title << " item " << i;
                continue;
            }
            EXPECT_EQ(item["text"].toString(), QString::fromUtf8(entry.text));
            EXPECT_EQ(QKeySequence(item["shortcut"].toString()), entry.shortcut) << entry.text;
        }
    }
}

TEST_F(MainWindowTest, FrameIsSavedWhenTheWindowClosesAndRestoredOnTheNextLaunch) {
    const QJsonObject first = probe({QStringLiteral("geometry=120,70,1200,760"), QStringLiteral("close")});
    EXPECT_TRUE(first["quitAfterClose"].toBool());
    EXPECT_TRUE(first["savedFrame"].toString().startsWith(QStringLiteral("120 70 1200 760")))
        << first["savedFrame"].toString().toStdString();

    EXPECT_EQ(probe({})["launch"].toObject()["geometry"].toArray(), rect(120, 70, 1200, 760));
}

TEST_F(MainWindowTest, UnusableSavedFramesFallBackOrGrowToTheMinimum) {
    const QString key = WindowFrameAutosave::defaultsKey(AppDelegate::frameAutosaveName);
    const struct {
        const char* stored;
        QJsonArray expectedSize;
        std::optional<QJsonArray> expectedGeometry;
    } cases[] = {
        {"10 20 300 200", {980, 640}, rect(10, 20, 980, 640)},  // too small: grown to the minimum
        {"40000 40000 1000 700 0 0 800 600", {1440, 900}, {}},  // on no screen: the centred default
        {"not a frame", {1440, 900}, {}},
    };
    for (const auto& c : cases) {
        defaults().set(key, QString::fromLatin1(c.stored));
        const QJsonArray geometry = probe({})["launch"].toObject()["geometry"].toArray();
        EXPECT_EQ(size(geometry), c.expectedSize) << c.stored;
        if (c.expectedGeometry)
            EXPECT_EQ(geometry, *c.expectedGeometry) << c.stored;
        else
            EXPECT_LT(geometry[0].toInt(), 40000) << c.stored;
    }
}

TEST_F(MainWindowTest, AgentUpdatesToggleOnceFromTheMenuOrTheMonitorAndSettingsOpen) {
    const QJsonArray steps = probe({
        QStringLiteral("keys=Ctrl+Shift+A"),  // onboarding: the menu's shortcut
        QStringLiteral("phase=ready"),
        QStringLiteral("keys=Ctrl+Shift+A"),  // ready: the monitor, ahead of the menu
        QStringLiteral("trigger=Agent Updates"),
        QStringLiteral("keys=Ctrl+Alt+Shift+A"),  // another modifier: neither
        QStringLiteral("trigger=Settings…"),
    })["steps"]
                                 .toArray();
    ASSERT_EQ(steps.size(), 6);
    EXPECT_EQ(steps[0]["inboxToggles"].toInt(), 1);
    EXPECT_EQ(steps[2]["inboxToggles"].toInt(), 2);
    EXPECT_EQ(steps[3]["inboxToggles"].toInt(), 3);
    EXPECT_EQ(steps[4]["inboxToggles"].toInt(), 3);
    EXPECT_FALSE(steps[4]["showSettings"].toBool());
    EXPECT_TRUE(steps[5]["showSettings"].toBool());
}

TEST_F(MainWindowTest, MenuItemsOpenTheirViews) {
    const QString settings = QStringLiteral("Share anonymous usage analytics");
    const QString report = QStringLiteral("Your email (optional, saved with the report)");
    // The inbox itself, and no word that it is missing.
    const QString updates = QStringLiteral("No agent updates");
    const QString placeholder = QStringLiteral("isn't available yet");
    const QJsonArray steps = probe({
        QStringLiteral("phase=ready"),
        QStringLiteral("trigger=Settings…"),
        QStringLiteral("keys=Escape"),
        QStringLiteral("trigger=Report an Issue…"),
        QStringLiteral("keys=Escape"),
        QStringLiteral("trigger=Agent Updates"),
    })["steps"]
                                 .toArray();
    ASSERT_EQ(steps.size(), 6);
    EXPECT_FALSE(showsText(steps[0].toObject(), settings));
    EXPECT_TRUE(showsText(steps[1].toObject(), settings));
    EXPECT_TRUE(steps[1]["showSettings"].toBool());
    // Escape closes the sheet.
    EXPECT_FALSE(showsText(steps[2].toObject(), settings));
    EXPECT_FALSE(steps[2]["showSettings"].toBool());
    EXPECT_TRUE(showsText(steps[3].toObject(), report));
    EXPECT_TRUE(steps[3]["reportPresenting"].toBool());
    EXPECT_FALSE(showsText(steps[4].toObject(), report));
    EXPECT_FALSE(steps[4]["reportPresenting"].toBool());
    EXPECT_FALSE(showsText(steps[4].toObject(), updates));
    EXPECT_TRUE(showsText(steps[5].toObject(), updates));
    for (const QJsonValue& step : steps)
        for (const QJsonValue& shown : step["texts"].toArray())
            EXPECT_FALSE(shown["text"].toString().contains(placeholder)) << shown["text"].toString().toStdString();
}

// About names the build's version, the one the project declares.
TEST_F(MainWindowTest, AboutShowsTheApplicationVersion) {
    const QJsonArray steps =
        probe({QStringLiteral("phase=ready"), QStringLiteral("trigger=About Quillmere")})["steps"].toArray();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_TRUE(showsText(steps[1].toObject(), QStringLiteral("Quillmere " QM_PROJECT_VERSION)));
}

TEST_F(MainWindowTest, RootViewFollowsThePhaseAndShowsToastTextsPlain) {
    const QString title = QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\">Saved");
    const QJsonArray steps =
        probe({QStringLiteral("toast=") + title, QStringLiteral("phase=ready")})["steps"].toArray();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_TRUE(showsText(steps[0].toObject(), QStringLiteral("Meet Quillmere")));
    // Ready: the canvas screen with its toolbar.
    EXPECT_TRUE(showsText(steps[1].toObject(), QStringLiteral("Arrange")));
    EXPECT_FALSE(showsText(steps[1].toObject(), QStringLiteral("Meet Quillmere")));

    int toastTexts = 0;
    for (const QJsonValue& shown : steps[0]["texts"].toArray()) {
        const QString text = shown["text"].toString();
        if (text != title && text != QStringLiteral("<i>message</i>") && text != QStringLiteral("<b>Act</b>")) continue;
        ++toastTexts;
        EXPECT_TRUE(shown["plain"].toBool()) << text.toStdString();
    }
    EXPECT_EQ(toastTexts, 3);  // title, message and the action button
}

// Start-up time is the program's own: a launcher that works first and then execs
// the program (scripts/run builds it) adds nothing to it.
TEST_F(MainWindowTest, StartUpTimeLeavesOutWhatALauncherDidBeforeExecingTheProgram) {
    constexpr qint64 launcherMilliseconds = 2000;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    process.setProcessEnvironment(env);
    QElapsedTimer wall;
    wall.start();
    process.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("sleep %1; exec \"$0\" \"$@\"").arg(launcherMilliseconds / 1000),
         QStringLiteral(QM_TEST_PROGRAMS_DIR "/window-probe"), home.path()});
    ASSERT_TRUE(process.waitForFinished(120000));
    const qint64 whole = wall.elapsed();
    const QString log = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << log.toStdString();

    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral("event=main_window_shown since_process_start_ms=(-?\\d+)")).match(log);
    ASSERT_TRUE(shown.hasMatch()) << log.toStdString();
    const qint64 startUp = shown.captured(1).toLongLong();
    EXPECT_GE(startUp, 0);
    // The program ran for at most what the whole run took less the launcher's sleep.
    EXPECT_LE(startUp, whole - launcherMilliseconds) << log.toStdString();
}

}  // namespace
}  // namespace qm::mainwindowtests
