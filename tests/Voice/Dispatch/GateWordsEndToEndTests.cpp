// The voice model's own plan through the real session and the real gate: what the user
// typed or said authorises an effect, the model's call alone never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Dispatch/GatedVoiceSessionFixture.h"
#include "Voice/Dispatch/ToolBatchEvidence.h"
#include "Voice/Live/TranscriptBudget.h"

namespace qm::gatewordsendtoendtests {
namespace {

const QString kUnbound =
    QStringLiteral("I couldn't bind that action and destination to your exact words, so I didn't perform it.");

// The gated session with the application's own word authority and one counting handler.
class GateWordsEndToEndTest : public test::GatedVoiceSessionFixture {
protected:
    GateWordsEndToEndTest() {
        Clock* words = &clock;
        authority = [words](ToolName tool, const QJsonObject& args, const GateBindings& bound,
                            const ToolExecutionContext& context) -> std::optional<QString> {
            return IntentAuthority::authorizationDenial(tool, args, bound, context, words->now());
        };
        orchestrator->router().setHandler(ToolName::closeAllTerminals,
                                          [this](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
                                              ++closed;
                                              return ready(ToolResults::succeeded(true));
                                          });
    }

    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    // The session live with the recogniser hearing, each note the gate lets through counted.
    void startHearingNotes() {
        orchestrator->router().setHandler(ToolName::createNote,
                                          [this](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
                                              ++notes;
                                              return ready(ToolResults::succeeded(true));
                                          });
        speechAuthorized = true;
        startLive();
        ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    }

    QJsonObject closeAll(const QString& id) {
        return call(id, QStringLiteral("terminal_tool"),
                    {{QStringLiteral("action"), QStringLiteral("close_all")},
                     {QStringLiteral("scope"), QStringLiteral("terminals")}});
    }

    // The model answers in words and ends its turn, so that the next request starts one.
    void endTurn() {
        server.send(
            QJsonObject{{QStringLiteral("serverContent"),
                         QJsonObject{{QStringLiteral("outputTranscription"),
                                      QJsonObject{{QStringLiteral("text"), QStringLiteral("I did not do it.")}}},
                                     {QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }

    int closed = 0;
    int notes = 0;
};

TEST_F(GateWordsEndToEndTest, ATypedQuestionAuthorisesNoneOfTheModelsEffects) {
    make();
    type(QStringLiteral("what's on my canvas?"));
    const QJsonObject refused = closeAll(QStringLiteral("q1"));
    EXPECT_EQ(refused.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(), kUnbound);
    EXPECT_EQ(closed, 0);
    endTurn();

    type(QStringLiteral("close all the terminals"));
    const QJsonObject done = closeAll(QStringLiteral("q2"));
    EXPECT_EQ(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(closed, 1);
}

TEST_F(GateWordsEndToEndTest, ASpokenQuestionAuthorisesNoneOfTheModelsEffects) {
    speechAuthorized = true;
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    speak(QStringLiteral("what is on my canvas"));
    const QJsonObject refused = closeAll(QStringLiteral("s1"));
    EXPECT_EQ(refused.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(), kUnbound);
    EXPECT_EQ(closed, 0);
    endTurn();

    speak(QStringLiteral("close all the terminals"));
    const QJsonObject done = closeAll(QStringLiteral("s2"));
    EXPECT_EQ(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(closed, 1);
}

// The model's plan reads nothing of the user's own on words that did not ask for it, typed or
// spoken: what reaches the handler, and what the model is told, are the words' alone.
TEST_F(GateWordsEndToEndTest, PrivateReadsUnderTheModelsPlanAnswerTheWordsAlone) {
    using IntentAuthority::Denial;
    QList<ToolName> reached;
    QList<bool> planned;
    for (const ToolName read : {ToolName::todaySchedule, ToolName::readClipboard, ToolName::findContact})
        orchestrator->router().setHandler(
            read, [&reached, &planned, read](QJsonObject, ToolExecutionContext context, EffectCancellationTokenPtr) {
                reached.append(read);
                planned.append(context.hasFinalGeminiSemanticEnvelope());
                return ready(ToolResults::succeeded(true));
            });
    const QJsonObject schedule{{QStringLiteral("action"), QStringLiteral("schedule")}};
    const QJsonObject clipboard{{QStringLiteral("action"), QStringLiteral("read")}};
    const QJsonObject ann{{QStringLiteral("action"), QStringLiteral("find_contact")},
                          {QStringLiteral("name"), QStringLiteral("Ann")}};
    const QString notAsked = IntentAuthority::denialMessage(
        Denial::privateReadNotAsked, QStringLiteral("your calendar"), QStringLiteral("what's on my calendar today"));
    const struct {
        const char* words;
        const char* tool;
        QJsonObject args;
        std::optional<ToolName> reads;  // none: refused
        QString refusal;
    } rows[] = {
        {"what time is it?", "organizer_tool", schedule, std::nullopt, notAsked},
        {"what's the capital of France", "clipboard_tool", clipboard, std::nullopt,
         IntentAuthority::denialMessage(Denial::privateReadNotAsked, QStringLiteral("your clipboard"),
                                        QStringLiteral("what's on my clipboard"))},
        {"don't read my calendar", "organizer_tool", schedule, std::nullopt,
         IntentAuthority::denialMessage(Denial::explicitlyNegated)},
        {"don't look up ann's number", "communication_tool", ann, std::nullopt,
         IntentAuthority::denialMessage(Denial::explicitlyNegated)},
        {"what's on my calendar today", "organizer_tool", schedule, ToolName::todaySchedule, {}},
        {"what did I copy", "clipboard_tool", clipboard, ToolName::readClipboard, {}},
        {"look up ann's number", "communication_tool", ann, ToolName::findContact, {}},
    };
    speechAuthorized = true;
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    int calls = 0;
    for (const bool spoken : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(spoken ? "spoken: " : "typed: ") + row.words);
            reached.clear();
            planned.clear();
            if (spoken)
                speak(QString::fromUtf8(row.words));
            else
                type(QString::fromUtf8(row.words));
            const QJsonObject answer =
                call(QStringLiteral("r%1").arg(++calls), QString::fromLatin1(row.tool), row.args);
            if (row.reads) {
                EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
                EXPECT_EQ(reached, QList<ToolName>{*row.reads});
                // The acting twin ran under the model's plan, so the refusals did too.
                EXPECT_EQ(planned, QList<bool>{true});
            } else {
                EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
                EXPECT_EQ(answer.value(QStringLiteral("error")).toString(), row.refusal);
                EXPECT_TRUE(reached.isEmpty());
            }
            endTurn();
        }
    }
}

// Words far longer than anyone speaks or types for one request are not read for any call,
// since reading them holds up the window, and they authorise nothing: a cut could drop
// the very words that narrow them.
TEST_F(GateWordsEndToEndTest, WordsPastTheBoundAreNotReadAndAuthoriseNothing) {
    speechAuthorized = true;
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    QString words = QStringLiteral("close all the terminals and then ");
    while (words.size() <= IntentAuthority::maximumAuthorityCharacters)
        words += QStringLiteral("tell me about the weather in the mountains today ");
    speak(words);
    const QJsonObject refused = closeAll(QStringLiteral("long"));
    EXPECT_EQ(refused.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(),
              IntentAuthority::denialMessage(IntentAuthority::Denial::wordsTooLongToCheck));
    EXPECT_EQ(closed, 0);
}

// The service's transcript of a turn far longer than anyone speaks, in many messages: the
// session keeps only its head, and that cut text authorises nothing.
TEST_F(GateWordsEndToEndTest, AnEndlessServiceTranscriptIsCutAndAuthorisesNothing) {
    QString said = QStringLiteral("close all the terminals ");
    while (said.size() < 300'000) said += QStringLiteral("and then tell me about the weather in the mountains ");
    said.truncate(300'000);
    const auto userCaption = [&]() -> std::optional<QString> {
        for (const CaptionLine& line : state.captions())
            if (line.speaker == CaptionLine::Speaker::user) return line.text;
        return std::nullopt;
    };
    startLive();
    for (qsizetype at = 0; at < said.size(); at += 1000)
        server.send(test::FakeLiveServer::serverContent(QJsonObject{
            {QStringLiteral("inputTranscription"), QJsonObject{{QStringLiteral("text"), said.mid(at, 1000)}}}}));
    server.send(test::FakeLiveServer::serverContent(QJsonObject{
        {QStringLiteral("inputTranscription"), QJsonObject{{QStringLiteral("text"), QStringLiteral(" and stop")}}}}));
    const QString kept = said.left(TranscriptBudget::maximumTurnCharacters);
    ASSERT_TRUE(test::waitUntil([&] { return userCaption() == kept; }));

    server.sendToolCall(QStringLiteral("long"), QStringLiteral("terminal_tool"),
                        {{QStringLiteral("action"), QStringLiteral("close_all")},
                         {QStringLiteral("scope"), QStringLiteral("terminals")}});
    // The words are not final: the batch waits a little for better evidence of them.
    ASSERT_TRUE(waitAdvancing([&] { return !responses().isEmpty(); }));
    const QJsonObject refused = responses().last();
    EXPECT_EQ(refused.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(),
              IntentAuthority::denialMessage(IntentAuthority::Denial::wordsTooLongToCheck));
    EXPECT_EQ(closed, 0);
    // Everything past the cut was dropped before the session saw it.
    EXPECT_EQ(userCaption(), kept);
}

// The service's transcript is an outside party's: it speaks for the user only where the
// recogniser found every one of its words in the audio the user said them in.
TEST_F(GateWordsEndToEndTest, TheServicesTranscriptActsOnlyWhereEveryWordAlignsToTheAudio) {
    using IntentAuthority::Denial;
    ASSERT_NO_FATAL_FAILURE(startHearingNotes());
    const QString request = QStringLiteral("create a note grocery list saying eggs and milk");
    const QString garbled = QStringLiteral("crate a moat grocer list saying legs and silk");
    const QString transcribed = QStringLiteral("Create a note, grocery list, saying eggs and milk.");
    const struct {
        const char* label;
        QString said;  // what the audio says, as the recogniser checks it
        QString heard;
        QString service;
        std::optional<Denial> refusal;
    } cases[] = {
        {"the service's exact words align and act", request, garbled, transcribed, std::nullopt},
        {"the service dropped the don't", "don't " + request, garbled, transcribed, Denial::notHeardClearly},
        {"the service added a clause", request, garbled,
         "Create a note grocery list saying eggs and milk and delete "
         "the repo.",
         Denial::notHeardClearly},
        // Words heard here saying not to are never outvoted, however well the other words fit.
        {"the recogniser heard the don't", request, "don't " + request, transcribed, Denial::explicitlyNegated},
        {"the recogniser's own words act", request, request,
         QStringLiteral("Create a note grocery list saying eggs "
                        "and milk."),
         std::nullopt},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        speech->said = c.said;
        speech->aligned.clear();
        const int before = notes;
        speak(c.heard, c.service);
        const QJsonObject answer = call(QStringLiteral("n%1").arg(++calls), QStringLiteral("organizer_tool"),
                                        {{QStringLiteral("action"), QStringLiteral("note")},
                                         {QStringLiteral("title"), QStringLiteral("grocery list")},
                                         {QStringLiteral("body"), QStringLiteral("eggs and milk")}});
        if (c.refusal) {
            EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
            EXPECT_EQ(answer.value(QStringLiteral("error")).toString(), IntentAuthority::denialMessage(*c.refusal));
            EXPECT_EQ(notes, before);
        } else {
            EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
            EXPECT_EQ(notes, before + 1);
        }
        // Checked against the utterance's own audio, unless the words were the same.
        if (c.heard != request) {
            EXPECT_EQ(speech->aligned, (QList<std::pair<QString, std::size_t>>{{c.service, 32000}}));
        }
        endTurn();
    }
}

// The recogniser lost the start of the utterance ("don't" said quickly), or gave a final without
// the words it would not stand by ("Don't close Atlas." heard unsure): neither the streaming
// partial nor the service's transcript, however well it fits the audio, authorises the call.
TEST_F(GateWordsEndToEndTest, AnUtteranceWhoseStartWasLostAuthorisesNothing) {
    ASSERT_NO_FATAL_FAILURE(startHearingNotes());
    const QString caught = QStringLiteral("create a note grocery list saying eggs and milk");
    const QJsonObject note{{QStringLiteral("action"), QStringLiteral("note")},
                           {QStringLiteral("title"), QStringLiteral("grocery list")},
                           {QStringLiteral("body"), QStringLiteral("eggs and milk")}};
    enum class Final { losingTheStart, withoutWords, whole };
    for (const Final final : {Final::losingTheStart, Final::withoutWords, Final::whole}) {
        const bool lost = final != Final::whole;
        SCOPED_TRACE(final == Final::losingTheStart ? "the start was lost"
                     : final == Final::withoutWords ? "a final without words"
                                                    : "heard whole");
        ASSERT_TRUE(waitAdvancing([&] {
            if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
            return state.voicePhase() == VoicePhase::listening();
        }));
        session->transcriber().restartSegment();
        const auto segment = session->transcriber().currentSegmentIdentifier();
        ASSERT_TRUE(segment.has_value());
        const quint64 before = session->userIntentEpoch();
        ASSERT_TRUE(session->transcriber().appendToOpenRequest(
            SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t>(16000, 900), 16000)));
        // The audio fits the service's words, as an aligner that cannot hear the "don't" finds.
        speech->said = caught;
        speech->aligned.clear();
        // The streaming partial, as the recogniser hands it on.
        speech->segments.back()->result(caught, false);
        server.send(test::FakeLiveServer::serverContent(
            QJsonObject{{QStringLiteral("inputTranscription"),
                         QJsonObject{{QStringLiteral("text"),
                                      QStringLiteral("Create a note, grocery list, saying eggs and milk.")}}}}));
        ASSERT_TRUE(test::waitUntil([&] {
            return std::ranges::any_of(state.captions(),
                                       [](const CaptionLine& line) { return line.text.startsWith(u"Create a note"); });
        }));
        if (final == Final::losingTheStart)
            speech->segments.back()->finalLosingTheStart(caught);
        else
            speech->segments.back()->result(final == Final::whole ? caught : QString(), true);
        advance(std::chrono::milliseconds(2750));
        ASSERT_GT(session->userIntentEpoch(), before);
        // Words taken back leave the call waiting out the recogniser's time for a final.
        const qsizetype answered = responses().size();
        server.send(QJsonObject{
            {QStringLiteral("toolCall"),
             QJsonObject{{QStringLiteral("functionCalls"),
                          QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("call%1").arg(int(final))},
                                                 {QStringLiteral("name"), QStringLiteral("organizer_tool")},
                                                 {QStringLiteral("args"), note}}}}}}});
        ASSERT_TRUE(waitAdvancing([&] { return responses().size() > answered; }));
        const QJsonObject answer = responses().last();
        if (lost) {
            EXPECT_EQ(answer.value(QStringLiteral("error")).toString(),
                      IntentAuthority::denialMessage(IntentAuthority::Denial::notHeardClearly));
            EXPECT_EQ(notes, 0);
            EXPECT_TRUE(speech->aligned.isEmpty());
        } else {
            EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
            EXPECT_EQ(notes, 1);
        }
        endTurn();
    }
}

// A destructive call stands on the words heard here: another transcript, aligned or not, only
// says they were not caught.
TEST_F(GateWordsEndToEndTest, ATranscriptFromElsewhereNeverClosesTheTerminals) {
    speechAuthorized = true;
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    speech->said = QStringLiteral("close all the terminals");
    speak(QStringLiteral("clothes tall the german owls"), QStringLiteral("Close all the terminals."));
    const QJsonObject refused = closeAll(QStringLiteral("c1"));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(),
              IntentAuthority::denialMessage(IntentAuthority::Denial::notHeardClearly));
    EXPECT_EQ(closed, 0);
    endTurn();
    speak(QStringLiteral("close all the terminals"), QStringLiteral("Close all the terminals."));
    EXPECT_EQ(closeAll(QStringLiteral("c2")).value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(closed, 1);
}

// Closing every card on words the recogniser was not sure of asks first: the service heard one
// card named where the words here widened to all of them.
TEST_F(GateWordsEndToEndTest, ClosingEveryCardOnUnsureWordsAsksFirst) {
    speechAuthorized = true;
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    speech->said = QStringLiteral("close the atlas terminal");
    speak(QStringLiteral("close the all the code"), QStringLiteral("Close the atlas terminal."));
    const QJsonObject asked = closeAll(QStringLiteral("u1"));
    EXPECT_EQ(asked.value(QStringLiteral("status")).toString(), QStringLiteral("confirmation_required"));
    EXPECT_TRUE(asked.value(QStringLiteral("question")).toString().startsWith(u"Close all "))
        << QJsonDocument(asked).toJson().toStdString();
    EXPECT_EQ(closed, 0);
}

// A recogniser that runs behind: the service's transcript already carried the request and
// the model acted on it before the recogniser's own final arrived. What the user says next,
// in a new segment, is the next request and acts again; it is never taken for the first
// one's continuation and answered from its receipt.
TEST_F(GateWordsEndToEndTest, TheNextSpokenRequestActsWhenTheRecognisersFinalOfTheLastCameLate) {
    speechAuthorized = true;
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    const QString words = QStringLiteral("close all the terminals");
    speech->said = words;
    ASSERT_TRUE(waitAdvancing([&] { return state.voicePhase() == VoicePhase::listening(); }));
    session->transcriber().restartSegment();
    const auto first = session->transcriber().currentSegmentIdentifier();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(session->transcriber().appendToOpenRequest(
        SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t>(16000, 900), 16000)));
    session->handleLocalSpeechRecognition(QStringLiteral("close all the"), false, *first);
    server.send(test::FakeLiveServer::serverContent(
        QJsonObject{{QStringLiteral("inputTranscription"), QJsonObject{{QStringLiteral("text"), words}}}}));
    ASSERT_TRUE(test::waitUntil([&] {
        return std::ranges::any_of(state.captions(), [&](const CaptionLine& line) { return line.text == words; });
    }));
    // The model calls before the recogniser's final; the gate waits for it, and it comes late.
    const qsizetype before = responses().size();
    server.send(QJsonObject{
        {QStringLiteral("toolCall"),
         QJsonObject{
             {QStringLiteral("functionCalls"),
              QJsonArray{QJsonObject{
                  {QStringLiteral("id"), QStringLiteral("c1")},
                  {QStringLiteral("name"), QStringLiteral("terminal_tool")},
                  {QStringLiteral("args"), QJsonObject{{QStringLiteral("action"), QStringLiteral("close_all")},
                                                       {QStringLiteral("scope"), QStringLiteral("terminals")}}}}}}}}});
    ASSERT_TRUE(waitAdvancing([&] { return responses().size() > before; }));
    EXPECT_EQ(responses().last().value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(closed, 1);
    endTurn();
    session->handleLocalSpeechRecognition(words, true, *first);
    advance(std::chrono::milliseconds(500));

    // The user says it again.
    session->transcriber().restartSegment();
    const auto second = session->transcriber().currentSegmentIdentifier();
    ASSERT_TRUE(second.has_value());
    ASSERT_NE(second, first);
    session->handleLocalSpeechRecognition(words, false, *second);
    session->handleLocalSpeechRecognition(words, true, *second);
    advance(std::chrono::milliseconds(2750));
    const QJsonObject again = closeAll(QStringLiteral("c2"));
    EXPECT_EQ(again.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_FALSE(again.value(QStringLiteral("deduplicated")).toBool()) << QJsonDocument(again).toJson().toStdString();
    EXPECT_EQ(closed, 2);
}

}  // namespace
}  // namespace qm::gatewordsendtoendtests

namespace qm::gatewordsendtoendtests {
namespace {

// The service ends its turn about a second after the user stops, before the on-device
// recogniser's final (its model runs over the whole segment then): the model's call waits for
// that final, the user told meanwhile, and is judged on it, never on the streaming partial. A
// final that never comes is waited for only so long; the words on hand are judged then.
TEST_F(GateWordsEndToEndTest, ACallBeforeTheRecognisersFinalIsJudgedOnThatFinal) {
    using IntentAuthority::Denial;
    ASSERT_NO_FATAL_FAILURE(startHearingNotes());
    const QString request = QStringLiteral("create a note grocery list saying eggs and milk");
    const struct {
        const char* label;
        QString partial;
        std::optional<QString> final;  // none: it never comes
        bool acts;
    } cases[] = {
        {"the final bears out what the partial garbled", QStringLiteral("you do altitude old are you look do"), request,
         true},
        {"the final heard the don't the partial lacked", request, "don't " + request, false},
        {"no final: the garbled partial is judged once the wait is over",
         QStringLiteral("you do altitude old are you look do"), std::nullopt, false},
        {"no final: a partial that holds the request still acts once the wait is over", request, std::nullopt, true},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(waitAdvancing([&] {
            if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
            return state.voicePhase() == VoicePhase::listening();
        }));
        session->transcriber().restartSegment();
        const auto segment = session->transcriber().currentSegmentIdentifier();
        ASSERT_TRUE(segment.has_value());
        ASSERT_TRUE(session->transcriber().appendToOpenRequest(
            SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t>(16000, 900), 16000)));
        std::shared_ptr<test::ScriptedSpeechRecognizer::Segment> hearing = speech->segments.back();
        const quint64 epoch = session->userIntentEpoch();
        hearing->result(c.partial, false);
        // The partial opens the request's turn.
        ASSERT_TRUE(test::waitUntil([&] { return session->userIntentEpoch() > epoch; }));

        const int before = notes;
        const qsizetype answered = responses().size();
        const Nanoseconds called = clock.uptime();
        server.sendToolCall(QStringLiteral("w%1").arg(++calls), QStringLiteral("organizer_tool"),
                            {{QStringLiteral("action"), QStringLiteral("note")},
                             {QStringLiteral("title"), QStringLiteral("grocery list")},
                             {QStringLiteral("body"), QStringLiteral("eggs and milk")}});
        // The call waits past its short wait, and the pill says why; nothing has acted yet.
        ASSERT_TRUE(waitAdvancing([&] { return state.activityHint() == ToolBatchEvidence::awaitingFinalWordsHint(); }));
        EXPECT_EQ(responses().size(), answered);
        EXPECT_EQ(notes, before);
        EXPECT_TRUE(hearing->ended) << "the call did not close the segment it waits on";
        if (c.final) hearing->result(*c.final, true);
        ASSERT_TRUE(waitAdvancing([&] { return responses().size() > answered; }));
        const Nanoseconds waited = clock.uptime() - called;
        const QJsonObject answer = responses().last();
        EXPECT_EQ(answer.value(QStringLiteral("status")).toString(),
                  c.acts ? QStringLiteral("succeeded") : QStringLiteral("denied"))
            << QJsonDocument(answer).toJson().toStdString();
        EXPECT_EQ(notes, before + (c.acts ? 1 : 0));
        if (c.final) {
            EXPECT_LT(waited, ToolBatchEvidence::localFinalPatience);
        } else {
            EXPECT_GE(waited, ToolBatchEvidence::localFinalPatience);
        }
        EXPECT_NE(state.activityHint(), ToolBatchEvidence::awaitingFinalWordsHint());
        endTurn();
    }
}

}  // namespace
}  // namespace qm::gatewordsendtoendtests

namespace qm::gatewordsendtoendtests {
namespace {

// A word or two ("play") gives the streaming recogniser no partial that opens a turn, and the
// quiet closes the segment before the service calls: the call is still that segment's, waits
// for its final in the same turn, and is judged on it. A final that says not to, or holds no
// words, acts on nothing.
TEST_F(GateWordsEndToEndTest, ACallAfterTheQuietClosedAnUnopenedSegmentIsJudgedOnItsFinal) {
    ASSERT_NO_FATAL_FAILURE(startHearingNotes());
    const QString request = QStringLiteral("create a note grocery list saying eggs and milk");
    const struct {
        const char* label;
        QString final;
        bool acts;
    } cases[] = {
        {"the final holds the request", request, true},
        {"the final says not to", "don't " + request, false},
        {"the final holds no words", QString(), false},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(waitAdvancing([&] {
            if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
            return state.voicePhase() == VoicePhase::listening();
        }));
        session->transcriber().restartSegment();
        ASSERT_TRUE(session->transcriber().appendToOpenRequest(
            SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t>(16000, 900), 16000)));
        std::shared_ptr<test::ScriptedSpeechRecognizer::Segment> hearing = speech->segments.back();
        // The quiet endpoint closes the segment; no partial opened its turn.
        ASSERT_TRUE(session->transcriber().finalizeCurrentSegment().has_value());

        const int before = notes;
        const qsizetype answered = responses().size();
        server.sendToolCall(QStringLiteral("q%1").arg(++calls), QStringLiteral("organizer_tool"),
                            {{QStringLiteral("action"), QStringLiteral("note")},
                             {QStringLiteral("title"), QStringLiteral("grocery list")},
                             {QStringLiteral("body"), QStringLiteral("eggs and milk")}});
        // Nothing is judged before the final: the pill says the words are still being heard.
        ASSERT_TRUE(waitAdvancing([&] { return state.activityHint() == ToolBatchEvidence::awaitingFinalWordsHint(); }));
        EXPECT_EQ(responses().size(), answered);
        const quint64 epoch = session->userIntentEpoch();
        hearing->result(c.final, true);
        ASSERT_TRUE(waitAdvancing([&] { return responses().size() > answered; }));
        const QJsonObject answer = responses().last();
        EXPECT_EQ(answer.value(QStringLiteral("status")).toString(),
                  c.acts ? QStringLiteral("succeeded") : QStringLiteral("denied"))
            << QJsonDocument(answer).toJson().toStdString();
        EXPECT_EQ(notes, before + (c.acts ? 1 : 0));
        // The final answered the call's own turn; it opened no other.
        EXPECT_EQ(session->userIntentEpoch(), epoch);
        endTurn();
    }
}

// A cough, which the recogniser hears no words in, and the service's transcript of a request
// nobody said: the service's words stand only where the same audio holds speech enough to
// bear them out, whatever the aligner makes of a cough. Said, the same request acts on the
// same transcript.
TEST_F(GateWordsEndToEndTest, TheServicesTranscriptOfACoughAuthorisesNothing) {
    ASSERT_NO_FATAL_FAILURE(startHearingNotes());
    const QString transcribed = QStringLiteral("Create a note, grocery list, saying eggs and milk.");
    // The aligner finds the service's words in whatever audio it is given, as it did in a cough.
    speech->said = transcribed;
    // A cough: a fifth of a second of sound in a second of quiet.
    std::vector<std::int16_t> cough(16000, 0);
    std::fill(cough.begin() + 4000, cough.begin() + 7200, std::int16_t(6000));
    const struct {
        const char* label;
        std::vector<std::int16_t> audio;
        QString heard;  // the recogniser's final ("": no words)
        bool acts;
    } cases[] = {
        {"a cough the recogniser heard no words in", cough, QString(), false},
        {"a cough the recogniser heard a word in", cough, QStringLiteral("huh"), false},
        {"the request said", std::vector<std::int16_t>(32000, 900),
         QStringLiteral("crate a moat grocer list saying legs and silk"), true},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(waitAdvancing([&] {
            if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
            return state.voicePhase() == VoicePhase::listening();
        }));
        session->transcriber().restartSegment();
        ASSERT_TRUE(session->transcriber().currentSegmentIdentifier().has_value());
        ASSERT_TRUE(session->transcriber().appendToOpenRequest(SpeechCaptureBuffer::fromPcm16(c.audio, 16000)));
        std::shared_ptr<test::ScriptedSpeechRecognizer::Segment> hearing = speech->segments.back();
        server.send(test::FakeLiveServer::serverContent(
            QJsonObject{{QStringLiteral("inputTranscription"), QJsonObject{{QStringLiteral("text"), transcribed}}}}));
        ASSERT_TRUE(test::waitUntil([&] {
            return std::ranges::any_of(state.captions(),
                                       [&](const CaptionLine& line) { return line.text == transcribed; });
        }));
        hearing->result(c.heard, true);
        advance(std::chrono::milliseconds(2750));
        const int before = notes;
        const qsizetype answered = responses().size();
        server.sendToolCall(QStringLiteral("c%1").arg(++calls), QStringLiteral("organizer_tool"),
                            {{QStringLiteral("action"), QStringLiteral("note")},
                             {QStringLiteral("title"), QStringLiteral("grocery list")},
                             {QStringLiteral("body"), QStringLiteral("eggs and milk")}});
        ASSERT_TRUE(waitAdvancing([&] { return responses().size() > answered; }));
        const QJsonObject answer = responses().last();
        EXPECT_EQ(answer.value(QStringLiteral("status")).toString(),
                  c.acts ? QStringLiteral("succeeded") : QStringLiteral("denied"))
            << QJsonDocument(answer).toJson().toStdString();
        EXPECT_EQ(notes, before + (c.acts ? 1 : 0));
        endTurn();
    }
}

}  // namespace
}  // namespace qm::gatewordsendtoendtests

namespace qm::gatewordsendtoendtests {
namespace {

// Two hearings of one utterance (the recogniser's and the service's, or two of the recogniser's
// own) that differ in a word that decides the effect (a number, the name it acts on, a "don't")
// never act on either:
// the user is asked "Did you mean …?" and nothing is done before their yes, or, where the other
// hearing says not to, refused. The same where the recogniser was unsure of such a word. Where
// the hearings agree, or there is only one and it is sure, it acts at once.
TEST_F(GateWordsEndToEndTest, DecidingWordsHeardTwoWaysAskBeforeActing) {
    ASSERT_NO_FATAL_FAILURE(startHearingNotes());
    enum class Outcome { asks, refused, acts };
    const struct {
        const char* label;
        QString heard;    // the recogniser's final
        QString service;  // the service's transcript ("": none)
        QString body;
        Outcome outcome;
        QStringList others = {};  // the recogniser's other tellings of the same audio
        QStringList unsure = {};  // the final's words the recogniser was unsure of
    } cases[] = {
        {"a number the recogniser's two hearings differ in",
         QStringLiteral("create a note grocery list saying three eggs"),
         QString(),
         QStringLiteral("three eggs"),
         Outcome::asks,
         {QStringLiteral("create a note grocery list saying thirty eggs")}},
        {"the recogniser's two hearings agree in every deciding word",
         QStringLiteral("create a note grocery list saying three eggs"),
         QString(),
         QStringLiteral("three eggs"),
         Outcome::acts,
         {QStringLiteral("create a note grocery list saying three eggs please")}},
        {"a number heard two ways", QStringLiteral("create a note grocery list saying three eggs"),
         QStringLiteral("Create a note, grocery list, saying thirty eggs."), QStringLiteral("three eggs"),
         Outcome::asks},
        {"the name heard two ways", QStringLiteral("create a note grocery list saying eggs"),
         QStringLiteral("Create a note, grocer's lift, saying eggs."), QStringLiteral("eggs"), Outcome::asks},
        {"a don't heard as then", QStringLiteral("then create a note grocery list saying eggs"),
         QStringLiteral("Don't create a note grocery list saying eggs."), QStringLiteral("eggs"), Outcome::refused},
        {"the hearings agree", QStringLiteral("create a note grocery list saying three eggs"),
         QStringLiteral("Create a note, grocery list, saying three eggs."), QStringLiteral("three eggs"),
         Outcome::acts},
        {"the hearings differ in a word that decides nothing",
         QStringLiteral("create a note grocery list saying three eggs please"),
         QStringLiteral("Create a note, grocery list, saying three eggs."), QStringLiteral("three eggs"),
         Outcome::acts},
        {"one hearing", QStringLiteral("create a note grocery list saying three eggs"), QString(),
         QStringLiteral("three eggs"), Outcome::acts},
        {"the same words, unsure of one that decides nothing",
         QStringLiteral("please create a note grocery list saying eggs"),
         QString(),
         QStringLiteral("eggs"),
         Outcome::acts,
         {},
         {QStringLiteral("saying")}},
        {"the first word, where a don't would stand, heard unsure",
         QStringLiteral("please create a note grocery list saying eggs"),
         QString(),
         QStringLiteral("eggs"),
         Outcome::asks,
         {},
         {QStringLiteral("please")}},
        {"the name heard unsure",
         QStringLiteral("create a note grocery list saying eggs"),
         QString(),
         QStringLiteral("eggs"),
         Outcome::asks,
         {},
         {QStringLiteral("grocery")}},
        {"a number heard unsure",
         QStringLiteral("create a note grocery list saying three eggs"),
         QString(),
         QStringLiteral("three eggs"),
         Outcome::asks,
         {},
         {QStringLiteral("three")}},
        {"a negation heard unsure",
         QStringLiteral("create a note grocery list saying eggs not milk"),
         QString(),
         QStringLiteral("eggs not milk"),
         Outcome::asks,
         {},
         {QStringLiteral("not")}},
        {"the same words, unsure of one that decides nothing",
         QStringLiteral("create a note grocery list saying eggs not milk"),
         QString(),
         QStringLiteral("eggs not milk"),
         Outcome::acts,
         {},
         {QStringLiteral("saying")}},
        {"words heard unsure that decide nothing",
         QStringLiteral("create a note grocery list saying three eggs"),
         QString(),
         QStringLiteral("three eggs"),
         Outcome::acts,
         {},
         {QStringLiteral("saying")}},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The audio bears out the recogniser's words, so the service's differing ones do not align.
        speech->said = c.heard;
        const int before = notes;
        if (c.others.isEmpty() && c.unsure.isEmpty())
            ASSERT_NO_FATAL_FAILURE(speak(c.heard, c.service));
        else
            ASSERT_NO_FATAL_FAILURE(hearInDoubt(c.heard, c.unsure, c.others));
        const QJsonObject answer = call(QStringLiteral("d%1").arg(++calls), QStringLiteral("organizer_tool"),
                                        {{QStringLiteral("action"), QStringLiteral("note")},
                                         {QStringLiteral("title"), QStringLiteral("grocery list")},
                                         {QStringLiteral("body"), c.body}});
        const QString status = answer.value(QStringLiteral("status")).toString();
        switch (c.outcome) {
        case Outcome::asks:
            EXPECT_EQ(status, QStringLiteral("confirmation_required")) << QJsonDocument(answer).toJson().toStdString();
            EXPECT_TRUE(answer.value(QStringLiteral("question"))
                            .toString()
                            .startsWith(QStringLiteral("Did you mean \u201c%1\u201d?").arg(c.heard)))
                << QJsonDocument(answer).toJson().toStdString();
            break;
        case Outcome::refused:
            EXPECT_EQ(status, QStringLiteral("denied")) << QJsonDocument(answer).toJson().toStdString();
            break;
        case Outcome::acts:
            EXPECT_EQ(status, QStringLiteral("succeeded")) << QJsonDocument(answer).toJson().toStdString();
            break;
        }
        EXPECT_EQ(notes, before + (c.outcome == Outcome::acts ? 1 : 0));
        if (c.outcome == Outcome::asks) {
            // Asked in the assistant's own words, the question is answered with the user's yes.
            const auto& pending = orchestrator->confirmations().pending();
            ASSERT_EQ(pending.size(), 1);
            const QString token = pending.cbegin()->token;
            const QString question = answer.value(QStringLiteral("question")).toString();
            server.send(QJsonObject{
                {QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("outputTranscription"),
                                                               QJsonObject{{QStringLiteral("text"), question}}}}}});
            serverSpeaks(4800, true);
            ASSERT_TRUE(test::waitUntil([&] {
                if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
                return !pending.isEmpty() && pending.cbegin()->armedAt;
            }));
            EXPECT_EQ(notes, before);
            speech->said.clear();
            speak(QStringLiteral("yes"));
            const QJsonObject done = call(QStringLiteral("y%1").arg(calls), QStringLiteral("confirmation_tool"),
                                          {{QStringLiteral("action"), QStringLiteral("respond")},
                                           {QStringLiteral("token"), token},
                                           {QStringLiteral("decision"), QStringLiteral("approve")}});
            EXPECT_EQ(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"))
                << QJsonDocument(done).toJson().toStdString();
            EXPECT_EQ(notes, before + 1);
        }
        endTurn();
    }
}

// A "not" the recogniser was unsure of, or that ends words it was unsure of (a name misheard as
// "you not"), still stops the call, but the user hears it was not heard clearly, not that they
// said not to. A "don't" heard surely is refused as asked, whatever else was heard in doubt,
// and the plain request acts.
TEST_F(GateWordsEndToEndTest, ANegationHeardInDoubtIsNeverSaidToBeTheUsers) {
    using IntentAuthority::Denial;
    ASSERT_NO_FATAL_FAILURE(startHearingNotes());
    const struct {
        const char* label;
        QString heard;
        QStringList unsure;  // the final's words the recogniser was unsure of
        std::optional<Denial> refusal;
    } cases[] = {
        {"the don't heard unsure",
         QStringLiteral("don't create a note grocery list saying eggs"),
         {QStringLiteral("don't")},
         Denial::notHeardClearly},
        {"a misheard name ending in not",
         QStringLiteral("you not create a note grocery list saying eggs"),
         {QStringLiteral("you")},
         Denial::notHeardClearly},
        {"a sure don't, another word unsure",
         QStringLiteral("don't create a note grocery list saying eggs"),
         {QStringLiteral("eggs")},
         Denial::explicitlyNegated},
        {"a sure don't", QStringLiteral("don't create a note grocery list saying eggs"), {}, Denial::explicitlyNegated},
        {"the plain request", QStringLiteral("create a note grocery list saying eggs"), {}, std::nullopt},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        speech->said = c.heard;
        const int before = notes;
        if (c.unsure.isEmpty())
            ASSERT_NO_FATAL_FAILURE(speak(c.heard));
        else
            ASSERT_NO_FATAL_FAILURE(hearInDoubt(c.heard, c.unsure));
        const QJsonObject answer = call(QStringLiteral("n%1").arg(++calls), QStringLiteral("organizer_tool"),
                                        {{QStringLiteral("action"), QStringLiteral("note")},
                                         {QStringLiteral("title"), QStringLiteral("grocery list")},
                                         {QStringLiteral("body"), QStringLiteral("eggs")}});
        if (c.refusal) {
            EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("denied"))
                << QJsonDocument(answer).toJson().toStdString();
            EXPECT_EQ(answer.value(QStringLiteral("error")).toString(), IntentAuthority::denialMessage(*c.refusal));
            EXPECT_EQ(notes, before);
        } else {
            EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"))
                << QJsonDocument(answer).toJson().toStdString();
            EXPECT_EQ(notes, before + 1);
        }
        endTurn();
    }
}

}  // namespace
}  // namespace qm::gatewordsendtoendtests
