#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include <QColor>
#include <QQuickItem>

#include "UI/Hud/VoiceActivityIndicators.h"
#include "UI/Hud/VoiceHudPolicy.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

const QString kHudPolicyShortcut = QStringLiteral("Alt+Space");

TEST(VoiceHudPolicyTest, PhaseLabelsInVoiceAndTextMode) {
    const struct {
        VoicePhase phase;
        const char* voice;
        const char* text;
    } cases[] = {
        {VoicePhase::off(), "Voice off", "Text \u00B7 Voice off"},
        {VoicePhase::connecting(), "Connecting\u2026", "Text \u00B7 Connecting"},
        {VoicePhase::listening(), "Listening", "Text \u00B7 Ready"},
        {VoicePhase::thinking(), "Thinking\u2026", "Text \u00B7 Working"},
        {VoicePhase::speaking(), "Speaking", "Text \u00B7 Responding"},
        {VoicePhase::error(QStringLiteral("Microphone unavailable")), "Microphone unavailable",
         "Text \u00B7 Microphone unavailable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VoiceHudPolicy::phaseLabel(c.phase, false), QString::fromUtf8(c.voice));
        EXPECT_EQ(VoiceHudPolicy::phaseLabel(c.phase, true), QString::fromUtf8(c.text));
    }
}

// While no key answers for voice (Wayland before GNOME holds the shortcut), no hint and no
// tooltip names one: the mic is what works.
TEST(VoiceHudPolicyTest, WithoutAShortcutThatAnswersTheHintsNameTheMic) {
    const struct {
        VoicePhase phase;
        const char* keyed;
        const char* keyless;
    } cases[] = {
        {VoicePhase::off(), "Press Alt+Space to talk", "Tap the mic to talk"},
        {VoicePhase::error(QStringLiteral("x")), "Press Alt+Space to talk", "Tap the mic to talk"},
        {VoicePhase::listening(), "Press Alt+Space to stop", "Tap the mic to stop"},
        {VoicePhase::connecting(), "Press Alt+Space to stop", "Tap the mic to stop"},
        {VoicePhase::thinking(), "Press Alt+Space to stop", "Tap the mic to stop"},
        {VoicePhase::speaking(), "Press Alt+Space or tap the mic to interrupt", "Tap the mic to interrupt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyed);
        for (const QString& shortcut : {kHudPolicyShortcut, QString()}) {
            const VoiceHudPolicy::HintInputs in{c.phase, false, {}, shortcut, [] { return false; }};
            EXPECT_EQ(VoiceHudPolicy::hintLine(in).toStdString(), shortcut.isEmpty() ? c.keyless : c.keyed);
        }
    }
    EXPECT_EQ(VoiceHudPolicy::microphoneTooltip(false, {}), QStringLiteral("Talk to Quillmere"));
    EXPECT_EQ(VoiceHudPolicy::microphoneTooltip(true, {}), QStringLiteral("Stop Quillmere"));
}

TEST(VoiceHudPolicyTest, HintLinesFollowTheFirstMatchingRule) {
    int bargeInReads = 0;
    const auto hint = [&](VoicePhase phase, bool textMode, const char* activity, bool canInterrupt) {
        VoiceHudPolicy::HintInputs in{std::move(phase), textMode, QString::fromUtf8(activity), kHudPolicyShortcut,
                                      [&bargeInReads, canInterrupt] {
                                          ++bargeInReads;
                                          return canInterrupt;
                                      }};
        return VoiceHudPolicy::hintLine(in);
    };
    EXPECT_EQ(hint(VoicePhase::speaking(), false, "", true), QStringLiteral("Just speak to interrupt"));
    EXPECT_EQ(hint(VoicePhase::speaking(), false, "", false),
              QStringLiteral("Press Alt+Space or tap the mic to interrupt"));
    EXPECT_EQ(bargeInReads, 2);
    EXPECT_EQ(hint(VoicePhase::listening(), false, "", true), QStringLiteral("Press Alt+Space to stop"));
    EXPECT_EQ(hint(VoicePhase::connecting(), false, "", true), QStringLiteral("Press Alt+Space to stop"));
    EXPECT_EQ(hint(VoicePhase::thinking(), false, "", true), QStringLiteral("Press Alt+Space to stop"));
    EXPECT_EQ(hint(VoicePhase::off(), false, "", true), QStringLiteral("Press Alt+Space to talk"));
    EXPECT_EQ(hint(VoicePhase::error(QStringLiteral("x")), false, "", true), QStringLiteral("Press Alt+Space to talk"));
    // The locks are read only while speaking in voice mode without an activity hint.
    EXPECT_EQ(bargeInReads, 2);
    EXPECT_EQ(hint(VoicePhase::speaking(), false, "Music ducked", true), QStringLiteral("Music ducked"));
    EXPECT_EQ(hint(VoicePhase::off(), false, "Music ducked", true), QStringLiteral("Music ducked"));
    EXPECT_EQ(bargeInReads, 2);
    // The text-mode hints win over an activity hint.
    EXPECT_EQ(hint(VoicePhase::speaking(), true, "Music ducked", true),
              QStringLiteral("Read the response above \u00B7 type your next request"));
    EXPECT_EQ(hint(VoicePhase::thinking(), true, "", true),
              QStringLiteral("Read the response above \u00B7 type your next request"));
    EXPECT_EQ(hint(VoicePhase::connecting(), true, "", true), QStringLiteral("Connecting your text conversation"));
    for (const VoicePhase& phase : {VoicePhase::off(), VoicePhase::listening(), VoicePhase::error(QStringLiteral("e"))})
        EXPECT_EQ(hint(phase, true, "Music ducked", true),
                  QStringLiteral("Use the keyboard button to type your next request"));
}

TEST(VoiceHudPolicyTest, CaptionTailKeepsTheEndFromAWordBoundary) {
    const QString exact(160, QLatin1Char('a'));
    EXPECT_EQ(VoiceHudPolicy::captionTail(exact, 160), exact);
    const QString noSpace = QStringLiteral("b") + exact;
    EXPECT_EQ(VoiceHudPolicy::captionTail(noSpace, 160), QStringLiteral("\u2026") + exact);
    // The only space of the tail is its last character: nothing is left after it.
    const QString trailingSpace = QString(200, QLatin1Char('c')) + QLatin1Char(' ');
    EXPECT_EQ(VoiceHudPolicy::captionTail(trailingSpace, 160), QStringLiteral("\u2026"));
    EXPECT_EQ(VoiceHudPolicy::captionTail(QStringLiteral("one two three four"), 12),
              QStringLiteral("\u2026three four"));
    // Characters are user-perceived: a flag of two code points counts once.
    const QString flags = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7").repeated(5);
    EXPECT_EQ(VoiceHudPolicy::captionTail(flags, 5), flags);
    EXPECT_EQ(VoiceHudPolicy::captionTail(flags, 4), QStringLiteral("\u2026") + flags.mid(4));
}

TEST(VoiceHudPolicyTest, OnlyTheLastTwoLinesThatAreNotBlankShow) {
    const auto line = [](const char* text) {
        return CaptionLine{QUuid::createUuid(), CaptionLine::Speaker::user, QString::fromUtf8(text)};
    };
    EXPECT_TRUE(VoiceHudPolicy::visibleCaptionLines({line("held"), line(" \t"), line("\u00A0")}).isEmpty());
    const auto one = VoiceHudPolicy::visibleCaptionLines({line("a"), line("b"), line(" ")});
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().text, QStringLiteral("b"));
    // Line breaks are text.
    EXPECT_EQ(VoiceHudPolicy::visibleCaptionLines({line("\n"), line("c")}).size(), 2);
}

TEST(VoiceHudPolicyTest, MicrophoneFaceAndQueuedTurn) {
    EXPECT_EQ(VoiceHudPolicy::microphoneSymbol(false, true, false), QStringLiteral("mic.fill"));
    EXPECT_EQ(VoiceHudPolicy::microphoneSymbol(true, false, false), QStringLiteral("waveform"));
    EXPECT_EQ(VoiceHudPolicy::microphoneSymbol(true, true, false), QStringLiteral("stop.fill"));
    EXPECT_EQ(VoiceHudPolicy::microphoneSymbol(true, false, true), QStringLiteral("stop.fill"));
    EXPECT_EQ(VoiceHudPolicy::microphoneTooltip(true, kHudPolicyShortcut),
              QStringLiteral("Stop Quillmere (Alt+Space)"));
    EXPECT_EQ(VoiceHudPolicy::microphoneTooltip(false, kHudPolicyShortcut),
              QStringLiteral("Talk to Quillmere (Alt+Space)"));

    EXPECT_TRUE(VoiceHudPolicy::waitingForTypedTurn(true, true, VoicePhase::thinking()));
    EXPECT_TRUE(VoiceHudPolicy::waitingForTypedTurn(true, true, VoicePhase::off()));
    EXPECT_FALSE(VoiceHudPolicy::waitingForTypedTurn(true, true, VoicePhase::connecting()));
    EXPECT_FALSE(VoiceHudPolicy::waitingForTypedTurn(true, false, VoicePhase::thinking()));
    EXPECT_FALSE(VoiceHudPolicy::waitingForTypedTurn(false, true, VoicePhase::thinking()));
    EXPECT_EQ(VoiceHudPolicy::sendButtonTitle(false, false), QStringLiteral("Send"));
    EXPECT_EQ(VoiceHudPolicy::sendButtonTitle(true, true), QStringLiteral("Waiting\u2026"));
    EXPECT_EQ(VoiceHudPolicy::sendButtonTitle(true, false), QStringLiteral("Connecting\u2026"));
}

// The theme's status dot colour in `phase`, as the pill shows it: by the phase's name.
QColor statusDotColor(const VoicePhase& phase) {
    QmlHarness ui;
    const QByteArray name = VoiceHudPolicy::phaseName(phase.kind()).toUtf8();
    if (!ui.loadInline("import QtQuick\nItem { property color dot: Theme.voiceStatusDot(\"" + name + "\") }"))
        return {};
    return ui.root()->property("dot").value<QColor>();
}

TEST(VoiceActivityIndicatorsTest, DotColoursAndPulse) {
    EXPECT_EQ(statusDotColor(VoicePhase::thinking()), statusDotColor(VoicePhase::speaking()));
    EXPECT_EQ(statusDotColor(VoicePhase::off()), QColor::fromRgbF(1, 1, 1, 0.4f));
    EXPECT_EQ(statusDotColor(VoicePhase::error(QStringLiteral("a"))),
              statusDotColor(VoicePhase::error(QStringLiteral("b"))));
    EXPECT_FALSE(VoiceActivityIndicators::statusDotAnimates(VoicePhase::off()));
    EXPECT_FALSE(VoiceActivityIndicators::statusDotAnimates(VoicePhase::error(QStringLiteral("a"))));
    EXPECT_TRUE(VoiceActivityIndicators::statusDotAnimates(VoicePhase::connecting()));

    // sin(3.6 t) = 1 at t = π / 7.2 and -1 at t = 3π / 7.2.
    const auto top = VoiceActivityIndicators::statusDotPulse(std::numbers::pi / 7.2);
    EXPECT_NEAR(top.scale, 1.25, 1e-9);
    EXPECT_NEAR(top.opacity, 0.65, 1e-9);
    const auto bottom = VoiceActivityIndicators::statusDotPulse(3 * std::numbers::pi / 7.2);
    EXPECT_NEAR(bottom.scale, 1.0, 1e-9);
    EXPECT_NEAR(bottom.opacity, 1.0, 1e-9);
    EXPECT_LE(VoiceActivityIndicators::statusDotDiameter * top.scale, 10.0 + 1e-9);

    EXPECT_DOUBLE_EQ(VoiceActivityIndicators::frameTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1), Qt::UTC)), 1.0);
}

// The dot and the bars redraw on one timeline. Only the lively bars in the window in front
// keep the full rate; the calm motions redraw a few times a second, a window behind others
// once a second, and nothing moving redraws nothing.
TEST(VoiceActivityIndicatorsTest, OneTimelineRedrawsAsSeldomAsTheMotionAllows) {
    using VoiceActivityIndicators::IndicatorMotion;
    const struct {
        IndicatorMotion motion;
        std::optional<double> interval;
    } cases[] = {
        {{.dotAnimates = false, .barsShown = false, .barsActive = false, .windowActive = true}, std::nullopt},
        {{.dotAnimates = false, .barsShown = false, .barsActive = false, .windowActive = false}, std::nullopt},
        {{.dotAnimates = true, .barsShown = true, .barsActive = true, .windowActive = true}, 1.0 / 18.0},
        {{.dotAnimates = true, .barsShown = true, .barsActive = false, .windowActive = true}, 0.25},
        {{.dotAnimates = true, .barsShown = false, .barsActive = false, .windowActive = true}, 0.25},
        {{.dotAnimates = true, .barsShown = true, .barsActive = false, .windowActive = false}, 1.0},
        {{.dotAnimates = true, .barsShown = true, .barsActive = true, .windowActive = false}, 1.0},
    };
    for (const auto& row : cases) {
        const auto interval = VoiceActivityIndicators::indicatorFrameInterval(row.motion);
        EXPECT_EQ(interval.has_value(), row.interval.has_value());
        if (interval && row.interval) {
            EXPECT_DOUBLE_EQ(*interval, *row.interval);
            // Never faster than the bars' own minimum interval.
            EXPECT_GE(*interval, VoiceActivityIndicators::equalizerFrameInterval);
        }
    }
}

TEST(VoiceActivityIndicatorsTest, BarsStayInTheirRanges) {
    for (double t = 0; t < 10; t += 0.0137) {
        for (double h : VoiceActivityIndicators::equalizerBarHeights(false, t)) {
            EXPECT_GE(h, 4);
            EXPECT_LE(h, 7);
        }
        for (double h : VoiceActivityIndicators::equalizerBarHeights(true, t)) {
            EXPECT_GE(h, 6);
            EXPECT_LE(h, 18);
        }
    }
    // Neighbours are 1.1 radians apart: at t = 0 bar i reads |sin(1.1 i)|.
    const auto still = VoiceActivityIndicators::equalizerBarHeights(true, 0);
    EXPECT_DOUBLE_EQ(still[0], 6);
    EXPECT_DOUBLE_EQ(still[2], std::abs(std::sin(2.2)) * 12 + 6);
    EXPECT_EQ(VoiceActivityIndicators::equalizerBarCount * VoiceActivityIndicators::equalizerBarWidth +
                  (VoiceActivityIndicators::equalizerBarCount - 1) * VoiceActivityIndicators::equalizerBarSpacing,
              27);
}

}  // namespace
}  // namespace qm
