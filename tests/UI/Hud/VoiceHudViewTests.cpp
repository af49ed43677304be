#include <gtest/gtest.h>

#include <chrono>

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Support/SteppedAnimations.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

const QTimeZone kHudViewPacific("America/Los_Angeles");

QString textOf(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

ProviderLimitNotice hudViewTotalNotice(const QDateTime& now) {
    ProviderLimitNotice notice;
    notice.kind = CognitionProviderBlock::Kind::dailyRequests;
    notice.model = QStringLiteral("gemini-3-flash");
    notice.scope = ProviderLimitNotice::Scope::total;
    notice.detectedAt = now;
    notice.resetsAt = now.addSecs(3600);
    return notice;
}

// The pill in the root view, over a voice session the test scripts.
class VoiceHudViewFixture : public ::testing::Test {
protected:
    explicit VoiceHudViewFixture(QmlHarness::Motion motion = QmlHarness::Motion::reduced) : ui(motion) {
        ui.hudVoice.isActive = [this] { return active; };
        ui.hudVoice.isTextOnlySession = [this] { return textOnly; };
        ui.hudVoice.usingLocalCaptions = [this] { return micLive; };
        ui.hudVoice.voiceBargeInAvailable = [this] { return micLive; };
        ui.hudVoice.transcriberActive = [this] { return micLive; };
        ui.hudVoice.toggle = [this] { ++toggles; };
        ui.hudVoice.submitAssistantCommand = [this](QString text,
                                                    std::optional<VoiceHudViewModel::Lease>) -> QCoro::Task<bool> {
            submitted.append(text);
            co_return true;
        };
        ui.hudPasteboard = [this](const QString& text) { pasteboard.append(text); };
        ui.settings->setShowCaptions(true);
    }

    QQuickItem* shown(const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item && item->isVisible() ? item : nullptr;
    }

    void loadReady() {
        ui.state->setPhase(AppPhase::ready);
        ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr);
    }

    QmlHarness ui;
    bool active = false;
    bool textOnly = false;
    bool micLive = false;
    int toggles = 0;
    QStringList submitted;
    QStringList pasteboard;
};

// The first voice session's model download, while speaker isolation starts: the pill's hint line
// shows both, the download after the other part's hint, and only the hint once it has come.
TEST_F(VoiceHudViewFixture, TheSpeechModelsDownloadShowsBesideTheActivityHint) {
    loadReady();
    active = true;
    ui.state->setVoicePhase(VoicePhase::connecting());
    ui.state->setActivityHint(QStringLiteral("Starting speaker isolation\u2026"));
    ui.state->setModelDownloadHint(QStringLiteral("Downloading the speech model\u2026 43 %"));
    ui.settle();
    EXPECT_EQ(textOf(shown("hintLine")),
              QStringLiteral("Starting speaker isolation\u2026 \u00B7 Downloading the speech model\u2026 43 %"));
    ui.state->setActivityHint(QString());
    ui.settle();
    EXPECT_EQ(textOf(shown("hintLine")), QStringLiteral("Downloading the speech model\u2026 43 %"));
    ui.state->setModelDownloadHint(QString());
    ui.state->setActivityHint(QStringLiteral("Starting speaker isolation\u2026"));
    ui.settle();
    EXPECT_EQ(textOf(shown("hintLine")), QStringLiteral("Starting speaker isolation\u2026"));
}

TEST_F(VoiceHudViewFixture, ThePillSitsBottomCentredOnlyOnceOnboardingIsDone) {
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr);
    EXPECT_EQ(shown("voicePill"), nullptr);
    ui.state->setPhase(AppPhase::ready);
    ui.settle();
    QQuickItem* pill = shown("voicePill");
    ASSERT_NE(pill, nullptr);
    const QRectF rect = ui.sceneRect(pill);
    EXPECT_DOUBLE_EQ(rect.bottom(), 1000 - 22);
    EXPECT_NEAR(rect.center().x(), 800, 0.5);
    EXPECT_EQ(textOf(shown("phaseLabel")), QStringLiteral("Voice off"));
    EXPECT_EQ(textOf(shown("hintLine")), QStringLiteral("Press Alt+Space to talk"));
    EXPECT_EQ(ui.find(QStringLiteral("microphoneSymbol"))->property("name").toString(), QStringLiteral("mic.fill"));
    EXPECT_EQ(shown("equalizer"), nullptr);
    EXPECT_EQ(shown("historyButton"), nullptr);

    ui.click(ui.find(QStringLiteral("microphoneButton")));
    EXPECT_EQ(toggles, 1);
}

TEST_F(VoiceHudViewFixture, ListeningAndSpeakingShowTheirLabelsHintsAndBars) {
    loadReady();
    ui.state->setVoicePhase(VoicePhase::listening());
    ui.settle();
    EXPECT_EQ(textOf(shown("phaseLabel")), QStringLiteral("Listening"));
    EXPECT_EQ(textOf(shown("hintLine")), QStringLiteral("Press Alt+Space to stop"));
    EXPECT_EQ(ui.find(QStringLiteral("microphoneSymbol"))->property("name").toString(), QStringLiteral("waveform"));
    ASSERT_NE(shown("equalizer"), nullptr);
    EXPECT_FALSE(shown("equalizer")->property("active").toBool());
    EXPECT_EQ(ui.findAll(QStringLiteral("equalizerBar")).size(), 5);
    EXPECT_TRUE(shown("statusDot")->property("animates").toBool());
    ui.state->appendCaption(CaptionLine::Speaker::user, QStringLiteral("What's on my calendar today?"));
    ui.settle();
    ui.saveScreenshotIfAsked(QStringLiteral("listening"), QRect(400, 700, 800, 300));

    micLive = true;
    ui.state->setVoicePhase(VoicePhase::speaking());
    ui.hud->voiceChanged();
    ui.settle();
    EXPECT_EQ(textOf(shown("hintLine")), QStringLiteral("Just speak to interrupt"));
    EXPECT_TRUE(shown("equalizer")->property("active").toBool());
    for (QQuickItem* bar : ui.findAll(QStringLiteral("equalizerBar"))) {
        EXPECT_GE(bar->height(), 6);
        EXPECT_LE(bar->height(), 18);
    }
}

TEST_F(VoiceHudViewFixture, TheLastTwoCaptionsShowAsPlainTextAndOffHidesThem) {
    loadReady();
    ui.state->appendCaption(CaptionLine::Speaker::user, QStringLiteral("first"));
    ui.state->endCaptionTurn();
    ui.state->appendCaption(CaptionLine::Speaker::user, QStringLiteral("show <b>bold</b> <img src=\"x\">"));
    ui.state->endCaptionTurn();
    ui.state->appendCaption(CaptionLine::Speaker::tandrel, QStringLiteral("Sure."));
    ui.settle();
    EXPECT_EQ(shown("captionsPanel"), nullptr) << "voice off";

    ui.state->setVoicePhase(VoicePhase::thinking());
    ui.settle();
    ASSERT_NE(shown("captionsPanel"), nullptr);
    const QList<QQuickItem*> texts = ui.findAll(QStringLiteral("captionText"));
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(textOf(texts.at(0)), QStringLiteral("show <b>bold</b> <img src=\"x\">"));
    EXPECT_EQ(texts.at(0)->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(textOf(texts.at(1)), QStringLiteral("Sure."));
    EXPECT_EQ(texts.at(0)->property("maximumLineCount").toInt(), 2);
}

TEST_F(VoiceHudViewFixture, TheLimitBannerRefreshesEveryMinuteAndOpensSettings) {
    ui.hud->setCalendar(kHudViewPacific, QLocale(QLocale::English, QLocale::UnitedStates));
    ui.clock.setNow(QDateTime(QDate(2026, 6, 15), QTime(23, 59, 30), kHudViewPacific));
    loadReady();
    EXPECT_EQ(shown("providerLimitBanner"), nullptr);

    ProviderLimitNotice notice;
    notice.kind = CognitionProviderBlock::Kind::dailyRequests;
    notice.model = QStringLiteral("gemini-3-flash");
    notice.scope = ProviderLimitNotice::Scope::total;
    notice.detectedAt = ui.clock.now();
    notice.resetsAt = QDateTime(QDate(2026, 6, 16), QTime(9, 0), kHudViewPacific);
    ui.limits->applyAssistant(notice, 1);
    ui.settle();
    ASSERT_NE(shown("providerLimitBanner"), nullptr);
    EXPECT_EQ(textOf(shown("bannerHeadline")), QStringLiteral("Daily Gemini limit reached"));
    EXPECT_EQ(textOf(shown("bannerDetail")),
              QStringLiteral("Screen actions and Computer Use are paused on this key. Resets tomorrow at 9:00 AM. To "
                             "continue now, add billing or use another key in Settings."));
    EXPECT_EQ(shown("bannerSymbol")->property("name").toString(), QStringLiteral("exclamationmark.octagon.fill"));

    ui.clock.advance(60s);
    ui.settle();
    EXPECT_EQ(textOf(shown("bannerDetail")),
              QStringLiteral("Screen actions and Computer Use are paused on this key. Resets today at 9:00 AM. To "
                             "continue now, add billing or use another key in Settings."));

    ui.saveScreenshotIfAsked(QStringLiteral("limit-banner"), QRect(400, 700, 800, 300));
    ui.click(shown("bannerSettingsButton"));
    EXPECT_TRUE(ui.state->showSettings());
    EXPECT_NE(shown("providerLimitBanner"), nullptr);
}

TEST_F(VoiceHudViewFixture, WithReducedMotionTheStackIsPlacedAtOnce) {
    loadReady();
    ui.limits->applyAssistant(hudViewTotalNotice(ui.clock.now()), 1);
    ui.state->appendCaption(CaptionLine::Speaker::user, QStringLiteral("hello"));
    ui.state->setVoicePhase(VoicePhase::listening());
    ui.settle();
    QQuickItem* banner = shown("providerLimitBanner");
    QQuickItem* captions = shown("captionsPanel");
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(captions, nullptr);
    const QRectF pill = ui.sceneRect(shown("voicePill"));
    EXPECT_DOUBLE_EQ(pill.bottom(), 1000 - 22);
    EXPECT_DOUBLE_EQ(ui.sceneRect(captions).bottom(), pill.top() - 8);
    EXPECT_DOUBLE_EQ(ui.sceneRect(banner).bottom(), ui.sceneRect(captions).top() - 8);
    EXPECT_EQ(banner->opacity() * banner->parentItem()->opacity(), 1);

    ui.limits->clearAll();
    ui.state->setVoicePhase(VoicePhase::off());
    ui.settle();
    EXPECT_EQ(shown("providerLimitBanner"), nullptr);
    EXPECT_EQ(shown("captionsPanel"), nullptr);
    EXPECT_DOUBLE_EQ(ui.find(QStringLiteral("voiceHUD"))->height(), ui.sceneRect(shown("voicePill")).height());
}

// The pill with animations running on a clock the test steps.
class VoiceHudMotionFixture : public VoiceHudViewFixture {
protected:
    VoiceHudMotionFixture() : VoiceHudViewFixture(QmlHarness::Motion::full) {}

    test::SteppedAnimations animations;
};

TEST_F(VoiceHudMotionFixture, ALeavingBannerFadesWithoutTakingInputThenLeavesTheLayout) {
    loadReady();
    const double pillOnly = ui.find(QStringLiteral("voiceHUD"))->height();
    ui.limits->applyAssistant(hudViewTotalNotice(ui.clock.now()), 1);
    ui.settle();
    QQuickItem* banner = shown("providerLimitBanner");
    ASSERT_NE(banner, nullptr);
    QQuickItem* holder = banner->parentItem();
    EXPECT_LT(holder->opacity(), 1) << "the banner fades in";
    animations.step(300ms);
    ui.settle();
    EXPECT_EQ(holder->opacity(), 1);
    EXPECT_DOUBLE_EQ(ui.find(QStringLiteral("voiceHUD"))->height(), pillOnly + banner->height() + 8);
    const QString headline = textOf(shown("bannerHeadline"));

    ui.limits->clearAll();
    ui.settle();
    animations.step(120ms);
    ui.settle();
    ASSERT_NE(shown("providerLimitBanner"), nullptr) << "still fading out";
    EXPECT_GT(holder->opacity(), 0);
    EXPECT_LT(holder->opacity(), 1);
    EXPECT_EQ(textOf(shown("bannerHeadline")), headline) << "a leaving banner keeps its notice";
    ui.saveScreenshotIfAsked(QStringLiteral("limit-banner-leaving"), QRect(400, 700, 800, 300));
    ui.click(shown("bannerSettingsButton"));
    EXPECT_FALSE(ui.state->showSettings()) << "a leaving banner takes no input";

    animations.step(200ms);
    ui.settle();
    EXPECT_EQ(shown("providerLimitBanner"), nullptr);
    EXPECT_DOUBLE_EQ(ui.find(QStringLiteral("voiceHUD"))->height(), pillOnly);
}

TEST_F(VoiceHudViewFixture, ATypedCommandGoesOutAndTheTranscriptPanelShowsTheExchange) {
    loadReady();
    ui.click(ui.find(QStringLiteral("keyboardButton")));
    ui.settle();
    QQuickItem* field = shown("commandField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());
    QQuickItem* send = shown("sendButton");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isEnabled()) << "an empty draft cannot be sent";

    ui.key(Qt::Key_H);
    ui.key(Qt::Key_I);
    ui.settle();
    EXPECT_EQ(ui.hud->draft(), QStringLiteral("hi"));
    ui.hud->setDraft(QStringLiteral("hello"));
    ui.settle();
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(textOf(shown("sendButtonLabel")), QStringLiteral("Send"));
    ui.key(Qt::Key_Return, Qt::ControlModifier);
    ui.settle();
    EXPECT_EQ(submitted, (QStringList{"hello"}));
    EXPECT_EQ(shown("commandField"), nullptr) << "the composer closes after an accepted command";
    ASSERT_NE(shown("typedTranscriptPanel"), nullptr);
    EXPECT_EQ(textOf(ui.find(QStringLiteral("transcriptAcceptedView"))), QStringLiteral("You\nhello"));
    // The panel opens over terminal cards: their text must not show through it.
    EXPECT_EQ(itemNamed(shown("typedTranscriptPanel"), QStringLiteral("glassFill"))
                  ->property("color")
                  .value<QColor>()
                  .alphaF(),
              1.0);

    // The session's captions for the exchange flow into the panel's history.
    ui.state->beginTypedHistoryCapture();
    ui.state->setLiveUserCaption(QStringLiteral("hello"));
    ui.state->endCaptionTurn();
    ui.state->setCaption(ui.state->beginCaption(CaptionLine::Speaker::tandrel), QStringLiteral("hi there"));
    ui.state->endCaptionTurn();
    ui.settle();
    QQuickItem* history = shown("transcriptHistoryView");
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(textOf(history), QStringLiteral("You\nhello\n\nQuillmere\nhi there"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("typedTranscriptText"))),
              QStringLiteral("You\nhello\n\nQuillmere\nhi there"));
    EXPECT_EQ(shown("captionsPanel"), nullptr) << "the panel stands in for the captions";
    ASSERT_NE(shown("historyButton"), nullptr);

    ui.click(shown("transcriptCopyButton"));
    EXPECT_EQ(pasteboard, (QStringList{"You\nhello\n\nQuillmere\nhi there"}));
    ui.click(shown("transcriptClearButton"));
    ui.settle();
    EXPECT_EQ(shown("typedTranscriptPanel"), nullptr);
    EXPECT_EQ(shown("historyButton"), nullptr);
}

TEST_F(VoiceHudViewFixture, AConfirmationCardIsArmedOnceWhenItComesOnScreen) {
    QList<QUuid> armed;
    std::optional<TypedConfirmationPresentation> pending;
    ui.hudVoice.pendingTypedConfirmation = [&] { return pending; };
    ui.hudVoice.armVisibleTypedConfirmation = [&](const QUuid& id) { armed.append(id); };
    loadReady();
    EXPECT_EQ(shown("confirmationCard"), nullptr);

    pending = TypedConfirmationPresentation{QUuid::createUuid(), QStringLiteral("Send <i>this</i> mail?"), 0};
    ui.hud->voiceChanged();
    ui.settle();
    ASSERT_NE(shown("confirmationCard"), nullptr);
    EXPECT_EQ(textOf(shown("confirmationQuestion")), QStringLiteral("Send <i>this</i> mail?"));
    ui.state->setVoicePhase(VoicePhase::thinking());  // a redraw arms nothing again
    ui.settle();
    EXPECT_EQ(armed, (QList<QUuid>{pending->id}));

    const QUuid first = pending->id;
    pending = TypedConfirmationPresentation{QUuid::createUuid(), QStringLiteral("And this one?"), 0};
    ui.hud->voiceChanged();
    ui.settle();
    EXPECT_EQ(armed, (QList<QUuid>{first, pending->id}));
}

}  // namespace
}  // namespace qm
