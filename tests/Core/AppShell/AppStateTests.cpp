#include <gtest/gtest.h>

#include <vector>

#include "Core/AppShell/AppState.h"

namespace qm::appstatetests {
namespace {

using Speaker = CaptionLine::Speaker;

QStringList texts(const AppState& state) {
    QStringList result;
    for (const CaptionLine& line : state.captions()) result.append(line.text);
    return result;
}

QStringList transcriptTexts(const AppState& state) {
    QStringList result;
    for (const auto& message : state.typedConversation().transcript.messages)
        result.append(message.speaker + QStringLiteral(": ") + message.text);
    return result;
}

class AppStateTest : public ::testing::Test {
protected:
    AppStateTest() {
        QObject::connect(&state, &AppState::captionsChanged, [this] { ++captionChanges; });
    }

    AppState state;
    int captionChanges = 0;
};

TEST_F(AppStateTest, StartsEmptyAndAnnouncesOnlyRealChangesOfItsPlainProperties) {
    EXPECT_EQ(state.phase(), AppPhase::onboarding);
    EXPECT_EQ(state.voicePhase(), VoicePhase::off());
    EXPECT_TRUE(state.captions().isEmpty());
    EXPECT_EQ(state.typedConversation(), TypedConversationState{});
    EXPECT_EQ(state.typedConversation().transcript.maximumMessages, 512);
    EXPECT_EQ(state.typedConversation().transcript.maximumUTF8Bytes, 2'000'000);
    EXPECT_EQ(state.captionClearGeneration(), 0u);
    EXPECT_FALSE(state.showSettings());

    int phaseChanges = 0;
    QObject::connect(&state, &AppState::phaseChanged, [&] { ++phaseChanges; });
    state.setPhase(AppPhase::ready);
    state.setPhase(AppPhase::ready);
    EXPECT_EQ(phaseChanges, 1);

    int voiceChanges = 0;
    QObject::connect(&state, &AppState::voicePhaseChanged, [&] { ++voiceChanges; });
    state.setVoicePhase(VoicePhase::error(QStringLiteral("No network")));
    state.setVoicePhase(VoicePhase::error(QStringLiteral("No network")));
    state.setVoicePhase(VoicePhase::error(QStringLiteral("Key rejected")));  // another error is a change
    EXPECT_EQ(voiceChanges, 2);
    EXPECT_EQ(state.voicePhase().message(), QStringLiteral("Key rejected"));
}

TEST(VoicePhaseTest, PhasesCompareByCaseAndErrorsAlsoByMessage) {
    EXPECT_EQ(VoicePhase::listening(), VoicePhase::listening());
    EXPECT_NE(VoicePhase::listening(), VoicePhase::speaking());
    EXPECT_NE(VoicePhase::off(), VoicePhase::error(QString()));
    EXPECT_EQ(VoicePhase::error(QStringLiteral("a")), VoicePhase::error(QStringLiteral("a")));
    EXPECT_NE(VoicePhase::error(QStringLiteral("a")), VoicePhase::error(QStringLiteral("b")));
}

TEST_F(AppStateTest, AppendedFragmentsJoinExactlyAsTheyArriveInTheCurrentLine) {
    state.appendCaption(Speaker::tandrel, QStringLiteral("Hello"));
    state.appendCaption(Speaker::tandrel, QStringLiteral(" world"));
    state.appendCaption(Speaker::tandrel, QStringLiteral("!"));
    state.appendCaption(Speaker::user, QStringLiteral("a"));
    state.appendCaption(Speaker::user, QStringLiteral("b "));
    EXPECT_EQ(texts(state), (QStringList{"Hello world!", "ab "}));
    EXPECT_EQ(state.captions().at(0).speaker, Speaker::tandrel);
    EXPECT_EQ(state.captions().at(1).speaker, Speaker::user);
}

TEST_F(AppStateTest, TheListKeepsTheNewestFortyLines) {
    for (int i = 1; i <= 41; ++i) state.setCaption(state.beginCaption(Speaker::user), QString::number(i));
    ASSERT_EQ(state.captions().size(), 40);
    EXPECT_EQ(state.captions().first().text, QStringLiteral("2"));
    EXPECT_EQ(state.captions().last().text, QStringLiteral("41"));

    // Appending to a line never drops one; a new line drops the oldest.
    state.appendCaption(Speaker::user, QStringLiteral("+"));
    EXPECT_EQ(state.captions().size(), 40);
    EXPECT_EQ(state.captions().last().text, QStringLiteral("41+"));
    state.appendCaption(Speaker::tandrel, QStringLiteral("new"));
    EXPECT_EQ(state.captions().size(), 40);
    EXPECT_EQ(state.captions().first().text, QStringLiteral("3"));
}

TEST_F(AppStateTest, TheLiveUserLineIsReplacedWholeUntilTheTurnEnds) {
    state.setLiveUserCaption(QStringLiteral("open the"));
    state.setLiveUserCaption(QStringLiteral("open the browser"));
    EXPECT_EQ(texts(state), (QStringList{"open the browser"}));

    state.beginCaption(Speaker::tandrel);  // stays blank
    state.endCaptionTurn();
    EXPECT_EQ(texts(state), (QStringList{"open the browser"}));  // the blank line went

    state.setLiveUserCaption(QStringLiteral("thanks"));
    EXPECT_EQ(texts(state), (QStringList{"open the browser", "thanks"}));
}

TEST_F(AppStateTest, FinalizingDropsABlankLineAndEndsTheSpeakersCurrentLine) {
    const QUuid blank = state.beginCaption(Speaker::user);
    state.setCaption(blank, QStringLiteral("  \n "));
    state.finalizeCaption(blank);
    EXPECT_TRUE(state.captions().isEmpty());

    state.appendCaption(Speaker::tandrel, QStringLiteral("Done."));
    const QUuid said = state.captions().last().id;
    captionChanges = 0;
    state.finalizeCaption(said);
    EXPECT_EQ(captionChanges, 1);  // announced even though nothing changed
    state.appendCaption(Speaker::tandrel, QStringLiteral("Next"));
    EXPECT_EQ(texts(state), (QStringList{"Done.", "Next"}));

    // setCaption replaces text without making the line current.
    state.setCaption(said, QStringLiteral("Done!"));
    state.appendCaption(Speaker::tandrel, QStringLiteral(" step"));
    EXPECT_EQ(texts(state), (QStringList{"Done!", "Next step"}));
}

TEST_F(AppStateTest, DiscardingRemovesTheCurrentLineWithItsTextOnce) {
    state.appendCaption(Speaker::user, QStringLiteral("hi"));
    state.appendCaption(Speaker::tandrel, QStringLiteral("Opening it"));
    state.discardCurrentCaption(Speaker::tandrel);
    EXPECT_EQ(texts(state), (QStringList{"hi"}));

    captionChanges = 0;
    state.discardCurrentCaption(Speaker::tandrel);
    state.setCaption(QUuid::createUuid(), QStringLiteral("nobody"));
    EXPECT_EQ(captionChanges, 0);

    state.appendCaption(Speaker::tandrel, QStringLiteral("Opened"));
    EXPECT_EQ(texts(state), (QStringList{"hi", "Opened"}));
}

TEST_F(AppStateTest, OneTypedSubmissionAtATimeWithTheDraftTrimmed) {
    state.setTypedDraft(QStringLiteral(" \n\t "));
    EXPECT_FALSE(state.beginTypedCommandSubmission().has_value());
    EXPECT_FALSE(state.typedConversation().isSubmitting);

    state.setTypedDraft(QStringLiteral("  open mail \n"));
    const auto lease = state.beginTypedCommandSubmission();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->text, QStringLiteral("open mail"));
    EXPECT_TRUE(state.typedConversation().isSubmitting);
    EXPECT_TRUE(state.isCurrentTypedCommandSubmission(*lease));
    EXPECT_FALSE(state.beginTypedCommandSubmission().has_value());

    EXPECT_TRUE(state.completeTypedCommandSubmission(*lease, true));
    const TypedConversationState& typed = state.typedConversation();
    EXPECT_FALSE(typed.isSubmitting);
    EXPECT_TRUE(typed.draft.isEmpty());
    EXPECT_EQ(typed.lastSubmittedCommand, QStringLiteral("open mail"));

    // A completed lease is spent.
    EXPECT_FALSE(state.isCurrentTypedCommandSubmission(*lease));
    EXPECT_FALSE(state.completeTypedCommandSubmission(*lease, true));
}

TEST_F(AppStateTest, ARefusedSubmissionEndsButKeepsTheDraft) {
    state.setTypedDraft(QStringLiteral("play music"));
    const auto refused = state.beginTypedCommandSubmission();
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(state.completeTypedCommandSubmission(*refused, false));
    EXPECT_FALSE(state.typedConversation().isSubmitting);
    EXPECT_EQ(state.typedConversation().draft, QStringLiteral("play music"));
    EXPECT_TRUE(state.typedConversation().lastSubmittedCommand.isEmpty());
    EXPECT_TRUE(state.beginTypedCommandSubmission().has_value());
}

TEST_F(AppStateTest, CancellingAQueuedSubmissionMakesItsLeaseStaleAndKeepsTheDraft) {
    state.setTypedDraft(QStringLiteral("open notes"));
    const auto lease = state.beginTypedCommandSubmission();
    ASSERT_TRUE(lease.has_value());
    state.cancelTypedCommandSubmission();
    EXPECT_FALSE(state.typedConversation().isSubmitting);
    EXPECT_FALSE(state.isCurrentTypedCommandSubmission(*lease));
    EXPECT_FALSE(state.completeTypedCommandSubmission(*lease, true));
    EXPECT_EQ(state.typedConversation().draft, QStringLiteral("open notes"));
    EXPECT_TRUE(state.typedConversation().lastSubmittedCommand.isEmpty());
}

TEST_F(AppStateTest, ClearingTheCaptionsMakesTheLeaseStaleAndResetsTheConversation) {
    state.appendCaption(Speaker::user, QStringLiteral("hello"));
    state.setTypedDraft(QStringLiteral("search the web"));
    const auto lease = state.beginTypedCommandSubmission();
    ASSERT_TRUE(lease.has_value());

    state.clearCaptionHistory();
    EXPECT_EQ(state.captionClearGeneration(), 1u);
    EXPECT_TRUE(state.captions().isEmpty());
    EXPECT_EQ(state.typedConversation(), TypedConversationState{});

    EXPECT_FALSE(state.isCurrentTypedCommandSubmission(*lease));
    EXPECT_FALSE(state.completeTypedCommandSubmission(*lease, true));
    EXPECT_TRUE(state.typedConversation().draft.isEmpty());
    EXPECT_TRUE(state.typedConversation().lastSubmittedCommand.isEmpty());

    // The old current line is forgotten too.
    state.appendCaption(Speaker::user, QStringLiteral("again"));
    EXPECT_EQ(texts(state), (QStringList{"again"}));
}

TEST_F(AppStateTest, TheTypedExchangeIsCopiedIntoTheTranscriptWithoutWhatWasShownBefore) {
    state.appendCaption(Speaker::user, QStringLiteral("spoken earlier"));
    state.endCaptionTurn();
    state.beginTypedHistoryCapture();
    EXPECT_TRUE(state.typedConversation().transcript.messages.isEmpty());

    state.setLiveUserCaption(QStringLiteral("what time is it"));
    const QUuid reply = state.beginCaption(Speaker::tandrel);
    state.setCaption(reply, QStringLiteral("It is noon."));
    state.appendCaption(Speaker::tandrel, QStringLiteral("Checking"));  // current line is the reply
    EXPECT_EQ(transcriptTexts(state), (QStringList{"You: what time is it", "Quillmere: It is noon.Checking"}));

    // A withdrawn line leaves the transcript; blank lines swept at the turn's end too.
    state.discardCurrentCaption(Speaker::tandrel);
    state.beginCaption(Speaker::tandrel);
    state.endCaptionTurn();
    EXPECT_EQ(transcriptTexts(state), (QStringList{"You: what time is it"}));

    // A later typed exchange keeps the earlier one as history.
    state.beginTypedHistoryCapture();
    state.setCaptions({});
    state.setLiveUserCaption(QStringLiteral("and tomorrow"));
    EXPECT_EQ(transcriptTexts(state), (QStringList{"You: what time is it", "You: and tomorrow"}));

    // Clearing stops the capture and empties the transcript.
    state.clearCaptionHistory();
    state.setLiveUserCaption(QStringLiteral("not copied"));
    EXPECT_TRUE(state.typedConversation().transcript.messages.isEmpty());
}

TEST_F(AppStateTest, LinesShownBeforeTheTypedExchangeNarrowItsWindow) {
    struct Case {
        int before;
        int added;
        qsizetype window;
    };
    const std::vector<Case> cases = {{0, 3, 3}, {10, 35, 30}, {39, 2, 1}, {45, 3, 1}};
    for (const Case& c : cases) {
        AppState fresh;
        QList<CaptionLine> lines;
        for (int i = 0; i < c.before; ++i) lines.append({QUuid::createUuid(), Speaker::user, QStringLiteral("old")});
        fresh.setCaptions(lines);
        fresh.beginTypedHistoryCapture();
        for (int i = 0; i < c.added; ++i) lines.append({QUuid::createUuid(), Speaker::tandrel, QString::number(i)});
        fresh.setCaptions(lines);  // a direct assignment is captured as well, untrimmed
        const auto& transcript = fresh.typedConversation().transcript;
        EXPECT_EQ(transcript.messages.size(), c.added) << c.before;
        EXPECT_EQ(transcript.previousLiveIDs.size(), c.window) << c.before;
        EXPECT_EQ(transcript.previousLiveIDs.last(), lines.last().id) << c.before;
    }
}

}  // namespace
}  // namespace qm::appstatetests
