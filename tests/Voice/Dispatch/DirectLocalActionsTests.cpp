// The local fast paths of the user's final words, through the real session, gate and
// cognition service against the fake model service: ending the session, switching the
// workspace, and how the model's own call for the same request is answered.
#include <gtest/gtest.h>

#include <QDir>

#include "Voice/Dispatch/CognitionToolBatchFixture.h"

using namespace std::chrono_literals;

namespace qm {
namespace direct_local_actions_tests {

// Each question is told apart by what only its prompt holds.
constexpr char kDeactivationMarker[] = "interrupt_speech";
constexpr char kWorkspaceMarker[] = "switch_workspace";
constexpr char kLinkMarker[] = "open_numbered_link";

class DirectLocalActionsTest : public test::CognitionToolBatchFixture {
protected:
    DirectLocalActionsTest() {
        answers = {{QString::fromLatin1(kDeactivationMarker), std::nullopt},
                   {QString::fromLatin1(kLinkMarker), std::nullopt},
                   {QString::fromLatin1(kWorkspaceMarker), std::nullopt}};
        setAnswer(kDeactivationMarker, answer(QStringLiteral("keep_active"), QStringLiteral("high")));
        setAnswer(kWorkspaceMarker, answer(QStringLiteral("none"), QStringLiteral("high")));
        onQuestion = [this](const QString& marker) {
            ++questionCounts[marker];
            if (marker == QLatin1String(kWorkspaceMarker) && onWorkspaceQuestion) onWorkspaceQuestion();
        };
        workspaces.replaceForTesting({}, std::nullopt);
        for (const char* name : {"Alpha", "Beta"}) {
            const QString path = home.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            if (const auto created = workspaces.create(path)) ids.append(created->id);
        }
        if (!ids.isEmpty()) workspaces.activate(ids.first());
        speechAuthorized = true;
    }

    void setAnswer(const char* marker, const QJsonObject& answer) {
        for (auto& [kept, value] : answers)
            if (kept == QLatin1String(marker)) value = answer;
    }
    int questions(const char* marker) const { return questionCounts.value(QString::fromLatin1(marker)); }

    // A spoken session whose on-device recogniser hears the user.
    void startListening() {
        startLive();
        ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    }

    static QJsonObject answer(const QString& mode, const QString& confidence) {
        return QJsonObject{{QStringLiteral("mode"), mode}, {QStringLiteral("confidence"), confidence}};
    }

    QUuid alpha() const { return ids.value(0); }
    QUuid beta() const { return ids.value(1); }

    QList<QUuid> ids;
    QHash<QString, int> questionCounts;
    std::function<void()> onWorkspaceQuestion;
};

bool captionShown(const AppState& state, const QString& text) {
    for (const CaptionLine& line : state.captions())
        if (line.text == text) return true;
    return false;
}

TEST_F(DirectLocalActionsTest, OnlyAConfidentAnswerToTheUsersFinalWordsEndsTheSession) {
    struct Case {
        const char* name;
        const char* mode;
        const char* confidence;
        bool ends;
    };
    for (const Case& c :
         {Case{"high", "deactivate", "high", true}, Case{"medium", "deactivate", "medium", false},
          Case{"speech only", "interrupt_speech", "high", false}, Case{"ambiguous", "ambiguous", "high", false}}) {
        SCOPED_TRACE(c.name);
        const qsizetype toastsBefore = errors.toasts().size();
        setAnswer(kDeactivationMarker, answer(QString::fromLatin1(c.mode), QString::fromLatin1(c.confidence)));
        startListening();
        const int asked = questions(kDeactivationMarker);
        speak(QStringLiteral("okay that's all for now, you can rest"));
        ASSERT_TRUE(waitAdvancing([&] { return questions(kDeactivationMarker) > asked; }));
        // The path has its answer once it ended the session or its task finished.
        ASSERT_TRUE(waitAdvancing([&] {
            const auto& task = session->directPaths().voiceDeactivationTask;
            return !session->isActive() || (task && task->isDone());
        }));
        EXPECT_EQ(session->isActive(), !c.ends);
        EXPECT_EQ(hasToast(QStringLiteral("Voice off"), QStringLiteral("Quillmere stopped listening.")), c.ends);
        EXPECT_EQ(errors.toasts().size(), toastsBefore + (c.ends ? 1 : 0));
        session.reset();
        // The toast goes after its 6 s.
        advance(6s);
    }
}

// A model that answers "deactivate" to everything (as the small on-device model did) ends
// only a session whose words said to end it: a request, a "don't" or a question is never asked
// about, and the session goes on.
TEST_F(DirectLocalActionsTest, NoAnswerOfTheModelEndsASessionTheUserDidNotEnd) {
    setAnswer(kDeactivationMarker, answer(QStringLiteral("deactivate"), QStringLiteral("high")));
    startListening();
    for (const char* words : {"tell codex to run the tests", "don't tell codex to run the tests",
                              "should I tell claude to run the tests?", "don't stop listening"}) {
        SCOPED_TRACE(words);
        speak(QString::fromUtf8(words));
        for (int i = 0; i < 20; ++i) advance(50ms);
        EXPECT_EQ(questions(kDeactivationMarker), 0);
        EXPECT_TRUE(session->isActive());
    }
    EXPECT_FALSE(hasToast(QStringLiteral("Voice off"), QStringLiteral("Quillmere stopped listening.")));

    // The twin: the user's own goodbye, which the model reads as such, ends it.
    speak(QStringLiteral("goodbye, that's all for today"));
    ASSERT_TRUE(waitAdvancing([&] { return !session->isActive(); }));
    EXPECT_EQ(questions(kDeactivationMarker), 1);
    EXPECT_TRUE(hasToast(QStringLiteral("Voice off"), QStringLiteral("Quillmere stopped listening.")));
    session.reset();
    advance(6s);
}

TEST_F(DirectLocalActionsTest, WordsNotYetFinalAskNothing) {
    startListening();
    session->transcriber().restartSegment();
    const auto segment = session->transcriber().currentSegmentIdentifier();
    ASSERT_TRUE(segment.has_value());
    session->handleLocalSpeechRecognition(QStringLiteral("go to sl"), false, *segment);
    for (int i = 0; i < 10; ++i) advance(20ms);
    EXPECT_EQ(questions(kDeactivationMarker), 0);
    EXPECT_FALSE(session->directPaths().voiceDeactivationTask);

    speak(QStringLiteral("that's all for now"));
    ASSERT_TRUE(waitAdvancing([&] { return questions(kDeactivationMarker) == 1; }));
    EXPECT_EQ(session->directPaths().voiceDeactivationEpoch, session->userIntentEpoch());
    EXPECT_TRUE(session->isActive());
}

TEST_F(DirectLocalActionsTest, AClearRequestSwitchesToTheNamedWorkspaceAndTheModelsSwitchIsAnsweredFromIt) {
    setAnswer(kWorkspaceMarker, answer(QStringLiteral("switch_workspace"), QStringLiteral("medium")));
    startListening();
    speak(QStringLiteral("switch to beta"));
    ASSERT_TRUE(waitAdvancing([&] { return workspaces.activeWorkspaceID() == beta(); }));
    const DirectLocalPaths& paths = session->directPaths();
    ASSERT_TRUE(paths.workspaceSwitch.task());
    ASSERT_TRUE(waitAdvancing([&] { return paths.workspaceSwitch.task()->isDone(); }));
    const DirectPathOutcome outcome = *paths.workspaceSwitch.task()->value();
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.result.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_TRUE(outcome.result.value(QStringLiteral("verified")).toBool());
    ASSERT_TRUE(paths.workspaceSwitch.arbiter().claim);
    EXPECT_EQ(paths.workspaceSwitch.arbiter().claim->signature,
              QStringLiteral("workspace-switch:") + beta().toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(paths.workspaceSwitch.arbiter().claim->phase, LocalProviderEffectArbiter::Phase::finishedHandled);
    EXPECT_TRUE(
        captionShown(state, QStringLiteral("Workspace switched. Beta is active and its saved canvas was restored.")));

    // The model asks for the same switch a moment later: it is answered, not run again.
    const qsizetype before = responseFrames().size();
    sendCalls({call(QStringLiteral("w1"), QStringLiteral("workspace_tool"),
                    {{QStringLiteral("action"), QStringLiteral("switch")},
                     {QStringLiteral("workspace"), QStringLiteral("Beta")}})});
    ASSERT_TRUE(waitAdvancing([&] { return responseFrames().size() > before; }));
    const QJsonObject answered =
        responseFrames().last().first().toObject().value(QStringLiteral("response")).toObject();
    EXPECT_TRUE(answered.value(QStringLiteral("deduplicated")).toBool());
    EXPECT_EQ(answered.value(QStringLiteral("workspace")).toString(), QStringLiteral("Beta"));
    EXPECT_FALSE(ran.contains(ToolName::switchWorkspace));
    EXPECT_EQ(workspaces.activeWorkspaceID(), beta());
    // The user heard the switch once.
    int told = 0;
    for (const CaptionLine& line : state.captions())
        if (line.text.startsWith(QStringLiteral("Workspace switched"))) ++told;
    EXPECT_EQ(told, 1);
}

TEST_F(DirectLocalActionsTest, NoSwitchForTheActiveWorkspaceAWeakAnswerOrOneRenamedMeanwhile) {
    struct Case {
        const char* name;
        const char* words;
        const char* confidence;
        bool renameDuringQuestion;
        bool asks;
    };
    for (const Case& c : {Case{"already active", "switch to alpha", "high", false, false},
                          Case{"weak answer", "switch to beta", "low", false, true},
                          Case{"renamed meanwhile", "switch to beta", "high", true, true}}) {
        SCOPED_TRACE(c.name);
        setAnswer(kWorkspaceMarker, answer(QStringLiteral("switch_workspace"), QString::fromLatin1(c.confidence)));
        onWorkspaceQuestion = [this, rename = c.renameDuringQuestion] {
            if (rename) workspaces.rename(beta(), QStringLiteral("Gamma"));
        };
        startListening();
        const int asked = questions(kWorkspaceMarker);
        speak(QString::fromLatin1(c.words));
        if (c.asks) {
            ASSERT_TRUE(waitAdvancing([&] { return questions(kWorkspaceMarker) > asked; }));
            ASSERT_TRUE(session->directPaths().workspaceSwitch.task());
            ASSERT_TRUE(waitAdvancing([&] { return session->directPaths().workspaceSwitch.task()->isDone(); }));
            EXPECT_FALSE(session->directPaths().workspaceSwitch.task()->value()->handled);
        } else {
            for (int i = 0; i < 20; ++i) advance(20ms);
            EXPECT_EQ(questions(kWorkspaceMarker), asked);
            EXPECT_FALSE(session->directPaths().workspaceSwitch.task());
        }
        EXPECT_EQ(workspaces.activeWorkspaceID(), alpha());
        EXPECT_FALSE(session->directPaths().workspaceSwitch.arbiter().claim);
        session.reset();
        workspaces.rename(beta(), QStringLiteral("Beta"));
    }
}

// The model's reply is held back while the prompt path of its turn decides, then played when
// the path stood down and dropped when it answered the user itself.
TEST_F(DirectLocalActionsTest, TheModelsReplyWaitsForThePromptPathAndPlaysOnlyWhenItStoodDown) {
    for (const bool handled : {false, true}) {
        SCOPED_TRACE(handled ? "handled" : "stood down");
        startListening();
        speak(QStringLiteral("tell codex to run the tests"));
        DirectLocalPaths& paths = session->directPaths();
        const quint64 epoch = session->userIntentEpoch();
        paths.terminalPrompt.quarantine().epoch = epoch;
        SharedTask<DirectPathOutcome> path = localPath(300ms, DirectPathOutcome{handled, {}});
        paths.terminalPrompt.serve(epoch, path);
        const std::size_t playedBefore = backend->queued().size();
        serverSpeaks(4800, true);
        ASSERT_TRUE(test::waitUntil([&] { return paths.terminalPrompt.quarantine().batches.size() == 1; }));
        EXPECT_EQ(backend->queued().size(), playedBefore);
        // A path that acts claims the request while the reply is held.
        if (handled) {
            paths.terminalPrompt.arbiter().claim = LocalProviderEffectArbiter::Claim{
                QStringLiteral("local-1"), QString(), QString(), epoch, LocalProviderEffectArbiter::Phase::running};
        }
        ASSERT_TRUE(waitAdvancing([&] { return path.isDone(); }));
        for (int i = 0; i < 5; ++i) advance(20ms);
        EXPECT_TRUE(paths.terminalPrompt.quarantine().batches.isEmpty());
        EXPECT_EQ(backend->queued().size() > playedBefore, !handled);
        session.reset();
    }
}

TEST_F(DirectLocalActionsTest, AHeldBackReplyPastItsBoundIsDroppedButItsTurnStillEnds) {
    startListening();
    speak(QStringLiteral("tell codex to run the tests"));
    DirectLocalPaths& paths = session->directPaths();
    const quint64 epoch = session->userIntentEpoch();
    paths.terminalPrompt.quarantine().epoch = epoch;
    SharedTask<DirectPathOutcome> path = localPath(24h, DirectPathOutcome{});
    paths.terminalPrompt.serve(epoch, path);
    GeminiLiveEvent::ServerContent batch;
    batch.audio = {QByteArray(2, '\0')};
    for (qsizetype i = 0; i < DirectTerminalQuarantine::maxBatches; ++i) session->handleServerContent(batch);
    EXPECT_EQ(paths.terminalPrompt.quarantine().batches.size(), DirectTerminalQuarantine::maxBatches);
    batch.turnComplete = true;
    session->handleServerContent(batch);
    EXPECT_EQ(paths.terminalPrompt.quarantine().batches.size(), DirectTerminalQuarantine::maxBatches);
    EXPECT_TRUE(paths.terminalPrompt.quarantine().overflowTurnComplete);
    EXPECT_FALSE(paths.terminalPrompt.quarantine().overflowGenerationComplete);
    // A batch too large for the byte bound is dropped as well, however few are held.
    paths.terminalPrompt.quarantine().batches.clear();
    paths.terminalPrompt.quarantine().audioBytes = DirectTerminalQuarantine::maxAudioBytes - 1;
    batch.turnComplete = false;
    batch.generationComplete = true;
    session->handleServerContent(batch);
    EXPECT_TRUE(paths.terminalPrompt.quarantine().batches.isEmpty());
    EXPECT_TRUE(paths.terminalPrompt.quarantine().overflowGenerationComplete);
    path.cancel();
    ASSERT_TRUE(waitAdvancing([&] { return path.isDone(); }));
    for (int i = 0; i < 5; ++i) advance(20ms);
    // Stood down: the turn's end, remembered from the dropped batch, closes the model's turn.
    EXPECT_FALSE(paths.terminalPrompt.quarantine().epoch);
    EXPECT_FALSE(paths.terminalPrompt.quarantine().overflowTurnComplete);
}

TEST_F(DirectLocalActionsTest, TheLinkTheUserNamedByItsPlaceIsKeptOnlyOnAConfidentAnswerAndWithABrowserCard) {
    struct Case {
        const char* name;
        bool browserCard;
        int number;
        const char* confidence;
        bool kept;
    };
    const auto link = [](int number, const char* confidence) {
        return QJsonObject{{QStringLiteral("mode"), QStringLiteral("open_numbered_link")},
                           {QStringLiteral("number"), number},
                           {QStringLiteral("scope"), QStringLiteral("search_result")},
                           {QStringLiteral("confidence"), QString::fromLatin1(confidence)}};
    };
    for (const Case& c : {Case{"no browser card", false, 3, "high", false}, Case{"third result", true, 3, "high", true},
                          Case{"medium", true, 3, "medium", false}, Case{"past the last", true, 41, "high", false},
                          Case{"no number", true, 0, "high", false}}) {
        SCOPED_TRACE(c.name);
        setAnswer(kLinkMarker, link(c.number, c.confidence));
        std::optional<QUuid> card;
        if (c.browserCard) card = canvas.addBrowserCommitted(std::nullopt, std::nullopt, true).id;
        startListening();
        const int asked = questions(kLinkMarker);
        speak(QStringLiteral("open the third result"));
        const DirectLocalPaths& paths = session->directPaths();
        if (c.browserCard) {
            ASSERT_TRUE(waitAdvancing([&] { return paths.browserLink.task() && paths.browserLink.task()->isDone(); }));
            EXPECT_EQ(questions(kLinkMarker), asked + 1);
        } else {
            for (int i = 0; i < 10; ++i) advance(20ms);
            EXPECT_EQ(questions(kLinkMarker), asked);
            EXPECT_FALSE(paths.browserLink.task());
        }
        EXPECT_EQ(paths.browserLink.proposal().has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(paths.browserLink.proposal()->number, 3);
            EXPECT_EQ(paths.browserLink.proposal()->scope, BrowserLinkSelectionScope::searchResult);
        }
        session.reset();
        if (card) canvas.remove(*card);
    }
}

}  // namespace direct_local_actions_tests
}  // namespace qm
