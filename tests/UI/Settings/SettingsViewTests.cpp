#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QAccessible>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QQuickItem>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVariantMap>

#include "Agents/Kinds/TerminalLaunchError.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/MakerService.h"
#include "Platform/UserDefaults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/LoopbackModelHub.h"
#include "Support/TestSupport.h"
#include "UI/Settings/PermissionsViewModel.h"
#include "UI/Settings/SettingsSheetModel.h"
#include "UI/Settings/VoiceSectionModel.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Window/ReportSheetModel.h"
#include "Voice/Speech/SpeechModelStore.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

// The settings sheet, opened and closed by its flag as the menu does.
class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ui.load(QStringLiteral("SettingsView.qml")), nullptr); }

    void open() {
        ui.state->setShowSettings(true);
        ui.settle();
    }
    void close() {
        ui.state->setShowSettings(false);
        ui.settle();
    }

    // The item, scrolled into view.
    QQuickItem* shown(const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        if (item) ui.reveal(item);
        return item;
    }
    void press(const char* name) {
        QQuickItem* item = shown(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible()) << name;
        ui.click(item);
    }
    bool visible(const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item && item->isVisible();
    }
    QString text(const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QString();
    }
    bool checked(const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item && item->property("checked").toBool();
    }
    QStringList toastTitles() const {
        QStringList titles;
        for (const Toast& toast : ui.errors->toasts()) titles.append(toast.title);
        return titles;
    }

    QmlHarness ui;
};

TEST_F(SettingsViewTest, TheSheetListsItsFifteenSectionsInOrderOnAFixedCard) {
    open();
    QQuickItem* card = ui.find(QStringLiteral("settingsCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->size(), QSizeF(520, 600));
    QQuickItem* sections = ui.find(QStringLiteral("settings.sections"));
    ASSERT_NE(sections, nullptr);
    QStringList order;
    for (QQuickItem* child : sections->childItems()) order.append(child->objectName());
    EXPECT_EQ(order,
              (QStringList{"settings.section.analytics", "settings.section.updates", "settings.section.voice",
                           "settings.section.hotkey", "settings.section.agentPanels", "settings.section.notifications",
                           "settings.section.phone", "settings.section.requestReliability",
                           "settings.section.actionReliability", "settings.section.computerUse",
                           "settings.section.permissions", "settings.section.apiKey", "settings.section.memory",
                           "settings.section.wallpaper", "settings.section.about"}));
    for (QQuickItem* child : sections->childItems())
        EXPECT_TRUE(child->isVisible()) << child->objectName().toStdString();

    ui.saveScreenshotIfAsked(QStringLiteral("settings-top"), QRect(0, 0, 1600, 1000));
    ui.reveal(ui.find(QStringLiteral("settings.about.text")));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-bottom"), QRect(0, 0, 1600, 1000));
}

// An absent flag means not sharing; the switch writes the flag at once and a reopened
// sheet reads it again.
TEST_F(SettingsViewTest, TheAnalyticsSwitchReadsAnAbsentFlagAsOffAndStoresItsNegation) {
    ASSERT_FALSE(ui.userDefaults->contains(SettingsSheetModel::analyticsOptOutKey));
    open();
    EXPECT_FALSE(checked("settings.analytics.share"));
    press("settings.analytics.share");
    EXPECT_EQ(ui.userDefaults->stored<bool>(SettingsSheetModel::analyticsOptOutKey), false);
    close();
    open();
    EXPECT_TRUE(checked("settings.analytics.share"));
    press("settings.analytics.share");
    EXPECT_EQ(ui.userDefaults->stored<bool>(SettingsSheetModel::analyticsOptOutKey), true);
    EXPECT_FALSE(checked("settings.analytics.share"));
}

// The caption says what the switch does in this build: nothing, where the build has no
// analytics service to count for.
TEST_F(SettingsViewTest, TheAnalyticsCaptionSaysWhetherThisBuildHasAServiceToCountFor) {
    const auto caption = [&] { return ui.find(QStringLiteral("settings.analytics.caption"))->property("text"); };
    open();
    EXPECT_EQ(caption(), QStringLiteral("This build has no analytics service: nothing is counted or sent, on or off."));
    close();
    ui.userDefaults->set(QLatin1String(MakerService::kBaseURLKey), QStringLiteral("https://maker.example"));
    open();
    EXPECT_TRUE(caption().toString().startsWith(QStringLiteral("Off by default. If enabled: counts only")));
}

// A screen reader switches it through its accessibility action ("Toggle" or "Press" on
// the bus), which stores the choice as a click does.
TEST_F(SettingsViewTest, ASwitchsAccessibilityActionsStoreTheChoiceAsAClickDoes) {
    open();
    QQuickItem* toggle = ui.find(QStringLiteral("settings.analytics.share"));
    ASSERT_NE(toggle, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    for (const QString& action : {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction(),
                                  QAccessibleActionInterface::toggleAction()}) {
        const bool sharing = checked("settings.analytics.share");
        actions->doAction(action);
        ui.settle();
        EXPECT_EQ(checked("settings.analytics.share"), !sharing) << action.toStdString();
        // The key stores the opposite: not sharing.
        EXPECT_EQ(ui.userDefaults->stored<bool>(SettingsSheetModel::analyticsOptOutKey), sharing)
            << action.toStdString();
    }
}

TEST_F(SettingsViewTest, EscapeClosesTheSheet) {
    open();
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.state->showSettings());
    EXPECT_EQ(ui.find(QStringLiteral("settingsCard")), nullptr);
}

// The permissions are polled while the sheet is open, by one loop however often it opens.
TEST_F(SettingsViewTest, ThePermissionsArePolledOnlyWhileTheSheetIsOpen) {
    EXPECT_FALSE(ui.permissions->isPolling());
    for (int i = 0; i < 3; ++i) {
        open();
        EXPECT_TRUE(ui.permissions->isPolling());
        close();
        EXPECT_FALSE(ui.permissions->isPolling());
    }
}

// Cancel deletes nothing; a failed deletion says so for nine seconds and shows the notes
// that are still there; a deletion that worked says so for six.
TEST_F(SettingsViewTest, DeletingLocalDataAsksFirstAndSaysHowItWent) {
    int deletions = 0;
    int notes = 3;
    bool succeeds = false;
    ui.settingsActions.noteCount = [&] { return notes; };
    ui.settingsActions.deleteAllLocalData = [&]() -> QCoro::Task<bool> {
        ++deletions;
        if (succeeds) notes = 0;
        co_return succeeds;
    };
    open();
    EXPECT_EQ(text("settings.memory.noteStatus"), QStringLiteral("3 notes stored"));

    press("settings.memory.requestDelete");
    ASSERT_TRUE(visible("settings.memory.confirmation"));
    EXPECT_EQ(text("settings.memory.confirmationTitle"), QStringLiteral("Delete conversations and memory?"));
    press("settings.memory.cancelDelete");
    EXPECT_FALSE(visible("settings.memory.confirmation"));
    EXPECT_EQ(deletions, 0);
    EXPECT_TRUE(ui.errors->toasts().isEmpty());

    notes = 1;
    press("settings.memory.requestDelete");
    // The deletion answers at once here: the toast is up before the clock moves.
    press("settings.memory.confirmDelete");
    EXPECT_EQ(deletions, 1);
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    const Toast failed = ui.errors->toasts().first();
    EXPECT_EQ(failed.style, ToastStyle::error);
    EXPECT_EQ(failed.title, QStringLiteral("Some data could not be deleted"));
    EXPECT_EQ(failed.message, QStringLiteral("Close other copies of Quillmere and try again."));
    // What could not be removed is still counted, not shown as gone.
    EXPECT_EQ(text("settings.memory.noteStatus"), QStringLiteral("1 note stored"));
    ui.clock.advance(8900ms);
    ui.settle();
    EXPECT_EQ(toastTitles(), QStringList{"Some data could not be deleted"});
    ui.clock.advance(200ms);
    ui.settle();
    EXPECT_TRUE(ui.errors->toasts().isEmpty());

    succeeds = true;
    press("settings.memory.requestDelete");
    press("settings.memory.confirmDelete");
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    const Toast deleted = ui.errors->toasts().first();
    EXPECT_EQ(deleted.style, ToastStyle::success);
    EXPECT_EQ(deleted.title, QStringLiteral("Conversation data deleted"));
    EXPECT_EQ(text("settings.memory.noteStatus"), QStringLiteral("No notes yet"));
    ui.clock.advance(5900ms);
    ui.settle();
    EXPECT_EQ(ui.errors->toasts().size(), 1);
    ui.clock.advance(200ms);
    ui.settle();
    EXPECT_TRUE(ui.errors->toasts().isEmpty());
}

// The voice is written at once; a running session keeps its voice and the toast says
// when the new one takes over. Only the exact name selects a tile.
TEST_F(SettingsViewTest, ChoosingAVoiceStoresItAndSaysWhenItTakesOver) {
    bool active = false;
    ui.settingsVoice.isActive = [&] { return active; };
    open();
    EXPECT_EQ(ui.find(QStringLiteral("settings.voice.select.Charon"))->property("selected").toBool(), true);

    press("settings.voice.select.Puck");
    EXPECT_EQ(ui.settings->voiceName(), QStringLiteral("Puck"));
    EXPECT_EQ(ui.userDefaults->string(QStringLiteral("voiceName")), QStringLiteral("Puck"));
    EXPECT_TRUE(ui.errors->toasts().isEmpty());

    active = true;
    ui.voiceSection->noteVoiceChanged();
    press("settings.voice.select.Kore");
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    EXPECT_EQ(ui.errors->toasts().first().title, QStringLiteral("Voice updated"));
    EXPECT_EQ(ui.errors->toasts().first().message, QStringLiteral("Kore takes over on the next session."));
    EXPECT_TRUE(ui.find(QStringLiteral("settings.voice.select.Kore"))->property("selected").toBool());

    ui.settings->setVoiceName(QStringLiteral("kore"));
    ui.settle();
    for (const QString& name : VoiceSectionModel::voiceNames) {
        EXPECT_FALSE(ui.find(QStringLiteral("settings.voice.select.") + name)->property("selected").toBool())
            << name.toStdString();
    }
}

// The retry and its status line show only with the wake switch on; the retry waits while
// a session runs.
TEST_F(SettingsViewTest, WakeListeningShowsItsRetryAndStatusOnlyWhileItIsOn) {
    bool active = false;
    int retries = 0;
    ui.settingsVoice.isActive = [&] { return active; };
    ui.settingsVoice.wakeActivationStatus = [] { return QStringLiteral("Waiting for assistant setup"); };
    ui.settingsVoice.retryWake = [&] { ++retries; };
    open();
    EXPECT_FALSE(visible("settings.voice.retryWake"));
    EXPECT_FALSE(visible("settings.voice.wakeStatus"));

    press("settings.voice.wake");
    EXPECT_TRUE(ui.settings->wakeActivationEnabled());
    EXPECT_TRUE(visible("settings.voice.retryWake"));
    EXPECT_EQ(text("settings.voice.wakeStatus"), QStringLiteral("Waiting for assistant setup"));
    press("settings.voice.retryWake");
    EXPECT_EQ(retries, 1);

    active = true;
    ui.voiceSection->noteVoiceChanged();
    ui.settle();
    EXPECT_FALSE(ui.find(QStringLiteral("settings.voice.retryWake"))->isEnabled());
}

// The on-device language model's line says where the model stands; its bar shows only while it
// downloads; a folder of the user's offers the way back to the hub's model.
TEST_F(SettingsViewTest, TheLanguageModelLineFollowsItsStoreAndItsFolder) {
    // A hub that takes the request and never answers: the download stays under way.
    QTcpServer silentHub;
    ASSERT_TRUE(silentHub.listen(QHostAddress::LocalHost));
    QTemporaryDir cache;
    QNetworkAccessManager network;
    LanguageModelStore store({&network, cache.path(), QStringLiteral("http://127.0.0.1:%1").arg(silentHub.serverPort()),
                              LanguageModelStore::defaultRepository()});
    ui.voiceSection->observe(store);
    open();
    shown("settings.voice.languageModelStatus");
    EXPECT_EQ(text("settings.voice.languageModelStatus"), store.statusText());
    EXPECT_TRUE(text("settings.voice.languageModelStatus")
                    .startsWith(QLatin1String("flan-t5-base is not on this computer yet")));
    EXPECT_FALSE(visible("settings.voice.languageModelProgress"));
    EXPECT_FALSE(visible("settings.voice.languageModelHub"));
    EXPECT_TRUE(visible("settings.voice.languageModelFolder"));
    EXPECT_EQ(text("settings.voice.languageModelDownload"), QStringLiteral("Download (990 MB)"));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-language-model"), QRect(0, 0, 1600, 1000));

    // No voice key is asked for: the button fetches at once.
    press("settings.voice.languageModelDownload");
    ui.settle();
    EXPECT_FALSE(visible("settings.voice.languageModelDownload"));
    EXPECT_TRUE(visible("settings.voice.languageModelProgress"));
    EXPECT_EQ(text("settings.voice.languageModelStatus"),
              QStringLiteral("Downloading the on-device language model\u2026 0 %"));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-language-model-downloading"), QRect(0, 0, 1600, 1000));

    QTemporaryDir folder;
    ui.voiceSection->chooseLanguageModelFolder(QUrl::fromLocalFile(folder.path()));
    EXPECT_EQ(ui.settings->languageModelFolder(), folder.path());
    store.chooseFolder(ui.settings->languageModelFolder());
    ui.settle();
    EXPECT_FALSE(visible("settings.voice.languageModelProgress"));
    EXPECT_FALSE(visible("settings.voice.languageModelDownload"));
    EXPECT_TRUE(text("settings.voice.languageModelStatus").contains(QLatin1String("holds no language model")));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-language-model-folder"), QRect(0, 0, 1600, 1000));
    press("settings.voice.languageModelHub");
    EXPECT_EQ(ui.settings->languageModelFolder(), QString());
}

// A speech model the recogniser could not load: the voice section's model line says which file
// is wrong and who hears instead; once the folder's model loads the line is as before.
TEST_F(SettingsViewTest, TheSpeechModelLineSaysWhenTheModelCannotBeUsed) {
    QTemporaryDir cache;
    QTemporaryDir folder;
    for (const char* name : {"config.json", "preprocessor_config.json", "tokenizer.json", "model.safetensors"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QNetworkAccessManager network;
    SpeechModelStore store({&network, cache.path(), QStringLiteral("http://127.0.0.1:1")});
    store.choose(QStringLiteral("base"), folder.path());
    ui.voiceSection->observe(store);
    open();
    shown("settings.voice.speechModelStatus");
    const QString problem = QStringLiteral("The model file tokenizer.json gives a token id beyond any vocabulary's.");
    store.loadReporter()(folder.path(), problem);
    ui.settle();
    EXPECT_EQ(text("settings.voice.speechModelStatus"),
              QStringLiteral("The speech model in %1 cannot be used: %2 The basic recogniser hears you.")
                  .arg(folder.path(), problem));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-speech-model-unusable"), QRect(0, 0, 1600, 1000));
    store.loadReporter()(folder.path(), QString());
    ui.settle();
    EXPECT_FALSE(text("settings.voice.speechModelStatus").contains(QLatin1String("cannot be used")));
}

// Settings › Voice fetches the speech model itself, with its size on the button and its
// progress below, before any voice key is set; once it is there the button goes and the
// line says so. The line reads the cache, so a model another run brought while this one
// was open shows as there too, never as still to come.
TEST_F(SettingsViewTest, DownloadFetchesTheSpeechModelAndTheLineTellsWhereItIs) {
    test::LoopbackModelHub hub{SpeechModelStore::modelFiles()};
    QTemporaryDir cache;
    QNetworkAccessManager network;
    SpeechModelStore store({&network, cache.path(), hub.endpoint()});
    // Over the same cache, left to find the model there.
    SpeechModelStore other({&network, cache.path(), QStringLiteral("http://127.0.0.1:1")});
    ui.voiceSection->observe(store);
    open();
    shown("settings.voice.speechModelStatus");
    EXPECT_TRUE(
        text("settings.voice.speechModelStatus").startsWith(QLatin1String("Whisper base is not on this computer")))
        << text("settings.voice.speechModelStatus").toStdString();
    EXPECT_EQ(text("settings.voice.speechModelDownload"), QStringLiteral("Download (295 MB)"));
    ui.settings->setSpeechModel(QStringLiteral("small"));
    ui.settle();
    EXPECT_EQ(text("settings.voice.speechModelDownload"), QStringLiteral("Download (970 MB)"));
    ui.settings->setSpeechModel(QStringLiteral("base"));
    ui.settle();
    ui.saveScreenshotIfAsked(QStringLiteral("settings-speech-model-download"), QRect(0, 0, 1600, 1000));

    QStringList percents;
    QObject::connect(&store, &SpeechModelStore::changed, [&] {
        if (store.state() == SpeechModelStore::State::downloading)
            percents.append(text("settings.voice.speechModelStatus"));
    });
    press("settings.voice.speechModelDownload");
    ui.settle();
    EXPECT_FALSE(visible("settings.voice.speechModelDownload"));
    ASSERT_TRUE(test::waitUntil([&] { return store.state() != SpeechModelStore::State::downloading; },
                                std::chrono::seconds(60)));
    ASSERT_EQ(store.state(), SpeechModelStore::State::ready) << store.problem().toStdString();
    ui.settle();
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_TRUE(percents.front().startsWith(QStringLiteral("Downloading the speech model\u2026 ")));
    EXPECT_EQ(text("settings.voice.speechModelStatus"),
              QStringLiteral("Whisper base is on this computer: it hears what you say."));
    EXPECT_FALSE(visible("settings.voice.speechModelDownload"));
    EXPECT_FALSE(visible("settings.voice.speechModelProgress"));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-speech-model-ready"), QRect(0, 0, 1600, 1000));
    EXPECT_EQ(other.statusText(), QStringLiteral("Whisper base is on this computer: it hears what you say."));
    EXPECT_FALSE(other.canDownload());
}

// What the application says of itself holds here: no agent cursor is drawn, no key is held
// in every app, a report is saved, not sent, where this build has no report service, and a
// toast shows no markup.
TEST_F(SettingsViewTest, WhatTheTextsPromiseHoldsHere) {
    open();
    QStringList shortcuts;
    for (const QVariant& row : ui.settingsSheet->shortcutRows()) {
        const QVariantMap entry = row.toMap();
        for (auto field = entry.cbegin(); field != entry.cend(); ++field) shortcuts.append(field.value().toString());
    }
    const struct {
        const char* what;
        QString said;
        const char* neverSays;
        const char* says;
    } cases[] = {
        {"Settings › Computer Use", text("settings.computerUse.explanation"), "agent cursor", "Accessibility"},
        {"Settings › Hotkey", shortcuts.join(u'\n'), "works in any app", "Talk to Quillmere"},
        {"the report's button", ui.reportSheet->submitLabel(), "Send", "Save report"},
        {"the report's address field", ui.reportSheet->emailLabel(), "reply", "Your email"},
        {"the report's subtitle", ui.reportSheet->destination(), "Goes straight", "saved as a file"},
        {"a missing agent's toast", describe(TerminalLaunchError::executableUnavailable(AgentKind::gemini)), "`",
         "Gemini CLI isn't installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.said.contains(QLatin1String(c.neverSays))) << c.said.toStdString();
        EXPECT_TRUE(c.said.contains(QLatin1String(c.says))) << c.said.toStdString();
    }
}

// The recogniser's languages after "System language", in plain character order whatever
// their names; a stored language it does not list selects nothing.
TEST(VoiceSectionModelTest, TheLanguagesFollowTheSystemLanguageInIdentifierOrder) {
    const QVariantList entries = VoiceSectionModel::localeEntriesFor(
        {QStringLiteral("fr-FR"), QStringLiteral("de-DE"), QStringLiteral("en-US")});
    QStringList values;
    for (const QVariant& entry : entries) values.append(entry.toMap().value(QStringLiteral("value")).toString());
    EXPECT_EQ(values, (QStringList{QString(), "de-DE", "en-US", "fr-FR"}));
    EXPECT_EQ(entries.first().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("System language"));
    EXPECT_EQ(VoiceSectionModel::localeEntriesFor({}).size(), 1);
    // A named language reads as its name, an unnamed identifier as itself.
    EXPECT_NE(entries.at(2).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("en-US"));

    InMemoryUserDefaults defaults;
    SettingsStore settings(defaults);
    ManualClock clock;
    ErrorCenter errors(clock);
    VoiceSectionModel model(settings, errors, {QStringLiteral("en-US")});
    EXPECT_EQ(model.localeIndex(), 0);
    model.chooseLocale(1);
    EXPECT_EQ(settings.preferredRecognitionLocaleIdentifier(), QStringLiteral("en-US"));
    settings.setPreferredRecognitionLocaleIdentifier(QStringLiteral("ja-JP"));
    EXPECT_EQ(model.localeIndex(), -1);
}

// With banners off the sound switch waits, keeping its value; turning sounds on asks for
// them, turning them off asks nothing.
TEST_F(SettingsViewTest, TheSoundSwitchFollowsTheBannersAndAsksOnlyWhenTurnedOn) {
    const QString asked = QString::fromLatin1(AgentAttentionNotifier::didRequestAuthorizationKey);
    open();
    press("settings.notifications.sounds");
    EXPECT_TRUE(ui.settings->agentNotificationSoundsEnabled());
    const bool availableDesktop = ui.notifier->authorization() != AgentAttentionNotifier::Authorization::unsupported;
    EXPECT_EQ(ui.permissionDefaults->boolValue(asked), availableDesktop);
    ui.permissionDefaults->removeObject(asked);
    press("settings.notifications.sounds");
    EXPECT_FALSE(ui.settings->agentNotificationSoundsEnabled());
    EXPECT_FALSE(ui.permissionDefaults->contains(asked));

    ui.settings->setAgentNotificationSoundsEnabled(true);
    press("settings.notifications.banners");
    EXPECT_FALSE(ui.settings->agentNotificationBannersEnabled());
    EXPECT_FALSE(ui.find(QStringLiteral("settings.notifications.sounds"))->isEnabled());
    EXPECT_TRUE(ui.settings->agentNotificationSoundsEnabled());
}

// Granted permissions show mint without a button; one missing shows amber with "Allow",
// which asks the desktop and reads the state again. The master switch hides neither.
TEST_F(SettingsViewTest, ComputerUseShowsEachPermissionItNeedsWithItsOneFix) {
    ui.systemPermissions->accessibilityTrusted = true;
    ui.systemPermissions->screenCaptureAllowed = false;
    ui.permissions->refresh();
    open();
    EXPECT_FALSE(visible("settings.computerUse.allowAccessibility"));
    EXPECT_EQ(text("settings.computerUse.allowAccessibility.status"), QStringLiteral("Ready — Accessibility is on"));
    EXPECT_TRUE(visible("settings.computerUse.allowScreenRecording"));
    EXPECT_EQ(text("settings.computerUse.allowScreenRecording.status"),
              QStringLiteral("Screen Recording is required for visual recovery"));

    press("settings.computerUse.enabled");
    EXPECT_FALSE(ui.settings->computerControlEnabled());
    EXPECT_TRUE(visible("settings.computerUse.allowScreenRecording"));

    ui.systemPermissions->screenCaptureRequestGrants = true;
    press("settings.computerUse.allowScreenRecording");
    EXPECT_EQ(ui.systemPermissions->screenCaptureRequests, 1);
    EXPECT_FALSE(visible("settings.computerUse.allowScreenRecording"));
    EXPECT_EQ(ui.systemPermissions->accessibilityPrompts, 0);

    QStringList cards;
    for (QQuickItem* card : ui.findAll(QStringLiteral("permissionCard.microphone")) +
                                ui.findAll(QStringLiteral("permissionCard.automation")))
        cards.append(card->objectName());
    EXPECT_EQ(cards.size(), 2);
}

// The screen-recording row tells reaching the screen apart from the desktop's own answer: a
// "Deny" it keeps (GNOME on Wayland) refuses every screenshot though the screen is there, and
// the row's button clears that answer on the click, where a plain missing screen still asks.
// What voice start reads stays the screen's reach.
TEST_F(SettingsViewTest, TheScreenRecordingRowSaysWhatTheDesktopKeeps) {
    const QString ready = QStringLiteral("Visual recovery ready — Screen Recording is on");
    const QString refused =
        QStringLiteral("Screenshots are refused without asking — the desktop keeps an earlier \"Deny\" for Quillmere");
    const struct {
        const char* situation;
        bool screenReached;
        bool denyKept;
        QString text;
        const char* button;  // empty: no button
    } cases[] = {
        {"X11 with a display", true, false, ready, ""},
        {"Wayland, nothing kept: the desktop asks at the first screenshot", true, false, ready, ""},
        {"Wayland, a kept \"Deny\"", true, true, refused, "Ask Again Next Time"},
        {"no display at all", false, false, QStringLiteral("Screen Recording is required for visual recovery"),
         "Allow"},
    };
    int cleared = 0;
    ui.permissions->setScreenshotRefusalClearer([&] { ++cleared; });
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ui.systemPermissions->screenCaptureAllowed = c.screenReached;
        ui.permissions->noteScreenshotsRefusedByDesktop(c.denyKept);
        ui.permissions->refresh();
        ui.settle();
        EXPECT_EQ(text("settings.computerUse.allowScreenRecording.status"), c.text);
        EXPECT_EQ(ui.permissions->isGranted(PermissionKind::screenRecording), c.screenReached);
        const bool button = *c.button != '\0';
        EXPECT_EQ(visible("settings.computerUse.allowScreenRecording"), button);
        if (button) {
            EXPECT_EQ(text("settings.computerUse.allowScreenRecording"), QString::fromUtf8(c.button));
        }
        const QVariantMap card = ui.permissionsModel->card(QStringLiteral("screenRecording"));
        EXPECT_EQ(card.value("status").toString(), c.denyKept        ? "denied"
                                                   : c.screenReached ? "granted"
                                                                     : "notDetermined");
    }

    // The kept "Deny" is cleared on the user's click, and the desktop's Settings are not opened for it.
    ui.systemPermissions->screenCaptureAllowed = true;
    ui.permissions->noteScreenshotsRefusedByDesktop(true);
    ui.settle();
    shown("settings.computerUse.allowScreenRecording");
    ui.saveScreenshotIfAsked(QStringLiteral("settings-screenshots-refused"), QRect(0, 0, 1600, 1000));
    const int requests = ui.systemPermissions->screenCaptureRequests;
    press("settings.computerUse.allowScreenRecording");
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(ui.systemPermissions->screenCaptureRequests, requests);
    EXPECT_TRUE(ui.systemPermissions->openedAddresses.isEmpty());
    // Nothing kept and no screen: the same button asks for the screen, not to clear.
    ui.permissions->noteScreenshotsRefusedByDesktop(false);
    ui.systemPermissions->screenCaptureAllowed = false;
    ui.permissions->refresh();
    ui.settle();
    press("settings.computerUse.allowScreenRecording");
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(ui.systemPermissions->screenCaptureRequests, requests + 1);
}

TEST_F(SettingsViewTest, NewAgentPanelsOpenAsTheChosenPresentation) {
    open();
    EXPECT_TRUE(ui.find(QStringLiteral("settings.agentPanels.terminal"))->property("selected").toBool());
    press("settings.agentPanels.tui");
    EXPECT_EQ(ui.userDefaults->string(QStringLiteral("defaultAgentPresentation")), QStringLiteral("tui"));
    press("settings.agentPanels.terminal");
    EXPECT_EQ(ui.userDefaults->string(QStringLiteral("defaultAgentPresentation")), QStringLiteral("terminal"));
}

// A chosen file is stored where it lies and named by its file name; cancelling the chooser
// keeps the setting; "Use built-in" empties it.
TEST_F(SettingsViewTest, TheWallpaperRowFollowsTheChosenFile) {
    std::optional<QString> answer = QStringLiteral("/home/user/Videos/waves.mp4");
    ui.settingsActions.chooseWallpaper = [&]() -> QCoro::Task<std::optional<QString>> { co_return answer; };
    open();
    EXPECT_TRUE(visible("settings.wallpaper.builtIn"));
    press("settings.wallpaper.choose");
    EXPECT_EQ(ui.settings->wallpaperVideoPath(), QStringLiteral("/home/user/Videos/waves.mp4"));
    EXPECT_EQ(text("settings.wallpaper.fileName"), QStringLiteral("waves.mp4"));
    EXPECT_FALSE(visible("settings.wallpaper.builtIn"));

    answer.reset();
    press("settings.wallpaper.choose");
    EXPECT_EQ(ui.settings->wallpaperVideoPath(), QStringLiteral("/home/user/Videos/waves.mp4"));

    press("settings.wallpaper.restoreBuiltin");
    EXPECT_TRUE(ui.settings->wallpaperVideoPath().isEmpty());
    EXPECT_TRUE(visible("settings.wallpaper.builtIn"));
}

TEST_F(SettingsViewTest, AboutNamesTheVersionOrDevelopment) {
    open();
    EXPECT_TRUE(text("settings.about.text")
                    .startsWith(QStringLiteral("Quillmere development — voice-orchestrated computer canvas.\n")));
    // It claims only what this computer does: no system echo canceller is used.
    EXPECT_FALSE(text("settings.about.text").contains(QStringLiteral("native echo")));
    EXPECT_TRUE(text("settings.about.text").contains(QStringLiteral("Quillmere's own echo suppressor")));
}

}  // namespace
}  // namespace qm
