#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "UI/Hud/VoiceHudViewModel.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

const QTimeZone kHudPacific("America/Los_Angeles");

// A voice session the test scripts: its flags, and how it answers a typed command.
struct ScriptedHudVoice {
    bool active = false;
    bool textOnly = false;
    bool localCaptions = false;
    bool bargeIn = false;
    bool transcriber = false;
    std::optional<TypedConfirmationPresentation> confirmation;
    QList<QUuid> armed;
    int toggles = 0;
    QStringList submitted;
    bool accepts = true;
    // When set, the session waits this long on the clock before it answers.
    std::optional<Nanoseconds> answerAfter;

    VoiceHudViewModel::Voice port(Clock& clock) {
        VoiceHudViewModel::Voice voice;
        voice.isActive = [this] { return active; };
        voice.isTextOnlySession = [this] { return textOnly; };
        voice.usingLocalCaptions = [this] { return localCaptions; };
        voice.voiceBargeInAvailable = [this] { return bargeIn; };
        voice.transcriberActive = [this] { return transcriber; };
        voice.pendingTypedConfirmation = [this] { return confirmation; };
        voice.armVisibleTypedConfirmation = [this](const QUuid& id) { armed.append(id); };
        voice.toggle = [this] { ++toggles; };
        voice.submitAssistantCommand = [this, &clock](QString text,
                                                      std::optional<VoiceHudViewModel::Lease>) -> QCoro::Task<bool> {
            submitted.append(text);
            if (answerAfter) co_await clock.sleep(*answerAfter);
            co_return accepts;
        };
        return voice;
    }
};

class VoiceHudViewModelFixture : public ::testing::Test {
protected:
    VoiceHudViewModelFixture()
        : clock(QDateTime(QDate(2026, 6, 15), QTime(23, 59, 30), kHudPacific)),
          settings(defaults),
          limits(clock),
          model(state, clock, &settings, nullptr, &limits, voice.port(clock),
                [this](const QString& text) { pasteboard.append(text); }) {
        state.setPhase(AppPhase::ready);
        model.setCalendar(kHudPacific, QLocale(QLocale::English, QLocale::UnitedStates));
    }

    ~VoiceHudViewModelFixture() override {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    void typeAndSend(const QString& text) {
        model.setDraft(text);
        model.submitCommand();
    }

    // The session's captions for one typed exchange, as the voice session writes them.
    void exchange(const QString& request, const QString& reply) {
        state.beginTypedHistoryCapture();
        state.setLiveUserCaption(request);
        state.endCaptionTurn();
        const QUuid line = state.beginCaption(CaptionLine::Speaker::tandrel);
        state.setCaption(line, reply);
        state.endCaptionTurn();
    }

    ScriptedHudVoice voice;
    ManualClock clock;
    InMemoryUserDefaults defaults;
    AppState state;
    SettingsStore settings;
    ProviderLimitCenter limits;
    VoiceHudViewModel model;
    QStringList pasteboard;
};

TEST_F(VoiceHudViewModelFixture, TheHintTellsTheUserToJustSpeakWhileTheAssistantTalksAndTheMicIsLive) {
    state.setVoicePhase(VoicePhase::speaking());
    EXPECT_EQ(model.hintLine(), QStringLiteral("Press Alt+Space or tap the mic to interrupt"));
    voice.bargeIn = voice.localCaptions = voice.transcriber = true;
    model.voiceChanged();
    EXPECT_EQ(model.hintLine(), QStringLiteral("Just speak to interrupt"));
    EXPECT_EQ(model.phaseLabel(), QStringLiteral("Speaking"));
    EXPECT_TRUE(model.showsEqualizer());
    EXPECT_TRUE(model.equalizerActive());
    EXPECT_EQ(model.microphoneSymbol(), QStringLiteral("waveform"));
    // Any one of the three missing falls back to the interrupt hint.
    voice.transcriber = false;
    EXPECT_EQ(model.hintLine(), QStringLiteral("Press Alt+Space or tap the mic to interrupt"));
}

// With the voice off, a key the voice may not start with is what the pill says,
// redrawn as the status changes; a running typed session keeps its own hint.
TEST_F(VoiceHudViewModelFixture, ThePillSaysTheVoiceNeedsACheckedKey) {
    int redraws = 0;
    QObject::connect(&model, &VoiceHudViewModel::changed, [&] { ++redraws; });
    const struct {
        VoiceKeyStatus status;
        const char* hint;
    } cases[] = {
        {VoiceKeyStatus::unchecked, "Voice needs a checked key \u00B7 checked again when online"},
        {VoiceKeyStatus::missing, "Voice needs a checked key \u00B7 tap the mic to add one"},
        {VoiceKeyStatus::checked, "Press Alt+Space to talk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        const int before = redraws;
        state.setVoiceKeyStatus(c.status);
        EXPECT_GT(redraws, before);
        EXPECT_EQ(model.phaseLabel(), QStringLiteral("Voice off"));
        EXPECT_EQ(model.hintLine(), QString::fromUtf8(c.hint));
    }
    state.setVoiceKeyStatus(VoiceKeyStatus::unchecked);
    voice.textOnly = true;
    model.voiceChanged();
    EXPECT_EQ(model.hintLine(), QStringLiteral("Use the keyboard button to type your next request"));
}

// Where no key answers for voice (Wayland before GNOME holds the shortcut), the pill names the
// mic; once the desktop holds one, its keys, redrawn as either changes.
TEST_F(VoiceHudViewModelFixture, ThePillNamesOnlyAShortcutThatAnswers) {
    int redraws = 0;
    QObject::connect(&model, &VoiceHudViewModel::changed, [&] { ++redraws; });
    settings.setVoiceShortcutHeld(false);
    EXPECT_GT(redraws, 0);
    EXPECT_EQ(model.hintLine(), QStringLiteral("Tap the mic to talk"));
    EXPECT_EQ(model.microphoneTooltip(), QStringLiteral("Talk to Quillmere"));

    settings.setDesktopHotkeyDisplay(QStringLiteral("Ctrl+Alt+Space"));
    settings.setVoiceShortcutHeld(true);
    EXPECT_EQ(model.hintLine(), QStringLiteral("Press Ctrl+Alt+Space to talk"));
    EXPECT_EQ(model.microphoneTooltip(), QStringLiteral("Talk to Quillmere (Ctrl+Alt+Space)"));
}

TEST_F(VoiceHudViewModelFixture, ATotalDailyLimitReadsTomorrowBeforeMidnightAndTodayAMinuteLater) {
    ProviderLimitNotice notice;
    notice.source = ProviderLimitNotice::Source::assistant;
    notice.kind = CognitionProviderBlock::Kind::dailyRequests;
    notice.model = QStringLiteral("gemini-3-flash");
    notice.scope = ProviderLimitNotice::Scope::total;
    notice.detectedAt = clock.now();
    notice.resetsAt = QDateTime(QDate(2026, 6, 16), QTime(9, 0), kHudPacific);
    limits.applyAssistant(notice, 1);

    QVariantMap banner = model.banner();
    EXPECT_EQ(banner.value(QStringLiteral("headline")).toString(), QStringLiteral("Daily Gemini limit reached"));
    EXPECT_EQ(banner.value(QStringLiteral("detail")).toString(),
              QStringLiteral("Screen actions and Computer Use are paused on this key. Resets tomorrow at 9:00 AM. To "
                             "continue now, add billing or use another key in Settings."));
    EXPECT_TRUE(banner.value(QStringLiteral("total")).toBool());
    EXPECT_EQ(banner.value(QStringLiteral("accessibleLabel")).toString(),
              QStringLiteral("Daily Gemini limit reached. ") + banner.value(QStringLiteral("detail")).toString());

    // Only the minute timeline moves the text on: 59 s are not enough.
    int changes = 0;
    QObject::connect(&model, &VoiceHudViewModel::bannerChanged, [&] { ++changes; });
    clock.advance(59s);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(model.banner().value(QStringLiteral("detail")).toString().contains(QStringLiteral("tomorrow")));
    clock.advance(1s);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.banner().value(QStringLiteral("detail")).toString(),
              QStringLiteral("Screen actions and Computer Use are paused on this key. Resets today at 9:00 AM. To "
                             "continue now, add billing or use another key in Settings."));
    clock.advance(60s);
    EXPECT_EQ(changes, 2);

    // Settings opens the sheet and leaves the banner.
    model.openSettings();
    EXPECT_TRUE(state.showSettings());
    EXPECT_FALSE(model.banner().isEmpty());
    limits.clearAll();
    EXPECT_TRUE(model.banner().isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(VoiceHudViewModelFixture, AnAcceptedCommandEndsWithinTheSessionsTurnAndOpensThePanel) {
    model.setShowingCommandComposer(true);
    typeAndSend(QStringLiteral("  hello \n"));
    // The session answered without suspending: the submission is over already.
    EXPECT_EQ(voice.submitted, (QStringList{"hello"}));
    EXPECT_FALSE(model.isSubmitting());
    EXPECT_EQ(state.typedConversation().lastSubmittedCommand, QStringLiteral("hello"));
    EXPECT_TRUE(model.draft().isEmpty());
    EXPECT_TRUE(model.showsTextTranscript());
    EXPECT_FALSE(model.showingCommandComposer());
    EXPECT_EQ(model.panelContent(), QStringLiteral("accepted"));
    EXPECT_EQ(model.acceptedText(), QStringLiteral("You\nhello"));
    EXPECT_TRUE(model.showsRestoreLastCommand());
    model.restoreLastCommand();
    EXPECT_EQ(model.draft(), QStringLiteral("hello"));
    EXPECT_FALSE(model.showsRestoreLastCommand());

    // A blank draft gives no lease and sends nothing.
    model.setDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(model.sendEnabled());
    model.submitCommand();
    EXPECT_EQ(voice.submitted.size(), 1);
}

TEST_F(VoiceHudViewModelFixture, ARefusedCommandKeepsTheDraftAndTheComposer) {
    voice.accepts = false;
    model.setShowingCommandComposer(true);
    typeAndSend(QStringLiteral("open mail"));
    EXPECT_FALSE(model.isSubmitting());
    EXPECT_EQ(model.draft(), QStringLiteral("open mail"));
    EXPECT_TRUE(model.showingCommandComposer());
    EXPECT_FALSE(model.showsTextTranscript());
    EXPECT_TRUE(state.typedConversation().lastSubmittedCommand.isEmpty());
}

TEST_F(VoiceHudViewModelFixture, AQueuedRequestWaitsAndCanBeCancelledWithoutTouchingTheDraft) {
    voice.active = true;
    voice.answerAfter = 200ms;
    state.setVoicePhase(VoicePhase::thinking());
    model.setShowingCommandComposer(true);
    typeAndSend(QStringLiteral("next one"));
    EXPECT_TRUE(model.isSubmitting());
    EXPECT_TRUE(model.waitingForTypedTurn());
    EXPECT_EQ(model.sendTitle(), QStringLiteral("Waiting\u2026"));
    EXPECT_FALSE(model.sendEnabled());
    state.setVoicePhase(VoicePhase::connecting());
    EXPECT_FALSE(model.waitingForTypedTurn());
    EXPECT_EQ(model.sendTitle(), QStringLiteral("Connecting\u2026"));

    model.cancelQueuedRequest();
    EXPECT_FALSE(model.isSubmitting());
    clock.advance(200ms);
    // The late answer finds its lease stale and changes nothing.
    EXPECT_EQ(model.draft(), QStringLiteral("next one"));
    EXPECT_TRUE(state.typedConversation().lastSubmittedCommand.isEmpty());
    EXPECT_TRUE(model.showingCommandComposer());
    EXPECT_FALSE(model.showsTextTranscript());
}

TEST_F(VoiceHudViewModelFixture, TheTypedConversationExportsAsPlainTextAndCopiesExactly) {
    typeAndSend(QStringLiteral("hello"));
    exchange(QStringLiteral("hello"), QStringLiteral("hi there"));
    EXPECT_EQ(model.transcriptText(), QStringLiteral("You\nhello\n\nQuillmere\nhi there"));
    EXPECT_EQ(model.panelContent(), QStringLiteral("history"));
    EXPECT_TRUE(model.showsHistoryButton());
    ASSERT_TRUE(model.copyEnabled());
    model.copyTranscript();
    EXPECT_EQ(pasteboard, (QStringList{"You\nhello\n\nQuillmere\nhi there"}));
}

TEST_F(VoiceHudViewModelFixture, ClearWorksOnlyWhenNothingRunsAndHidesThePanel) {
    typeAndSend(QStringLiteral("hello"));
    exchange(QStringLiteral("hello"), QStringLiteral("hi there"));
    ASSERT_TRUE(model.showsTextTranscript());

    for (const VoicePhase& phase :
         {VoicePhase::connecting(), VoicePhase::listening(), VoicePhase::thinking(), VoicePhase::speaking()}) {
        state.setVoicePhase(phase);
        EXPECT_FALSE(model.clearEnabled());
    }
    state.setVoicePhase(VoicePhase::error(QStringLiteral("Connection lost")));
    voice.active = true;
    EXPECT_FALSE(model.clearEnabled());
    voice.active = false;
    EXPECT_TRUE(model.clearEnabled());
    model.setDraft(QStringLiteral("kept"));
    model.clearHistory();
    EXPECT_EQ(model.panelContent(), QStringLiteral("placeholder"));
    EXPECT_TRUE(state.typedConversation().lastSubmittedCommand.isEmpty());
    EXPECT_FALSE(model.omittedEarlierMessages());
    EXPECT_FALSE(model.showsTextTranscript());
    EXPECT_EQ(model.draft(), QStringLiteral("kept"));
}

TEST_F(VoiceHudViewModelFixture, ThePanelOpensForTextSessionsAndClosesWhenVoiceStarts) {
    voice.textOnly = true;
    model.voiceChanged();
    EXPECT_TRUE(model.showsTextTranscript());
    state.setVoicePhase(VoicePhase::listening());
    EXPECT_TRUE(model.showsTextTranscript()) << "a text session starting keeps the panel";
    EXPECT_EQ(model.phaseLabel(), QStringLiteral("Text \u00B7 Ready"));
    EXPECT_EQ(model.hintLine(), QStringLiteral("Use the keyboard button to type your next request"));
    EXPECT_FALSE(model.showsEqualizer());
    EXPECT_EQ(model.microphoneSymbol(), QStringLiteral("stop.fill"));

    state.setVoicePhase(VoicePhase::off());
    voice.textOnly = false;
    model.voiceChanged();
    state.setVoicePhase(VoicePhase::connecting());
    EXPECT_FALSE(model.showsTextTranscript());
    // Between two active phases it stays as the user left it.
    model.toggleTranscript();
    state.setVoicePhase(VoicePhase::listening());
    EXPECT_TRUE(model.showsTextTranscript());
}

TEST_F(VoiceHudViewModelFixture, CaptionsShowTheLastTwoLinesInActivePhasesAndAConfirmationOfThisGeneration) {
    state.appendCaption(CaptionLine::Speaker::user, QStringLiteral("open the notes app"));
    state.endCaptionTurn();
    state.appendCaption(CaptionLine::Speaker::tandrel, QString(200, QLatin1Char('w')));
    EXPECT_FALSE(model.showsCaptions()) << "voice off hides the captions";
    state.setVoicePhase(VoicePhase::speaking());
    ASSERT_TRUE(model.showsCaptions());
    const QVariantList rows = model.captionLines();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("speaker")).toString(), QStringLiteral("You"));
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("text")).toString().size(), 161);
    EXPECT_TRUE(model.captionsLimited());
    state.setVoicePhase(VoicePhase::error(QStringLiteral("Lost")));
    EXPECT_EQ(model.captionLines().at(1).toMap().value(QStringLiteral("text")).toString().size(), 200);
    settings.setShowCaptions(false);
    EXPECT_FALSE(model.showsCaptions());

    voice.confirmation = TypedConfirmationPresentation{QUuid::createUuid(), QStringLiteral("Delete <b>it</b>?"), 0};
    model.voiceChanged();
    EXPECT_EQ(model.confirmationQuestion(), QStringLiteral("Delete <b>it</b>?"));
    model.confirmationShown(model.confirmationId());
    EXPECT_EQ(voice.armed, (QList<QUuid>{voice.confirmation->id}));
    state.clearCaptionHistory();
    EXPECT_TRUE(model.confirmationId().isEmpty()) << "a question from before the clear stays hidden";
}

}  // namespace
}  // namespace qm
