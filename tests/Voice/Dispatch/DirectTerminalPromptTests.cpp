// The user's final words to an agent on the canvas, carried out before the model's call for
// them arrives: the real session, gate, terminal tools and text model service, the fake agent
// on real terminals, against the fake Live and model servers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "Support/IsolatedTerminals.h"
#include "Support/TestSupport.h"
#include "Support/TextModelAnswers.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"
#include "Voice/Direct/DirectLocalActions.h"
#include "Voice/Direct/DirectTerminalPrompt.h"
#include "Voice/Dispatch/CognitionToolBatchFixture.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/VoiceTurn.h"

using namespace std::chrono_literals;

namespace qm {
namespace direct_terminal_prompt_tests {

class DirectTerminalPromptTest : public test::CognitionToolBatchFixture {
protected:
    DirectTerminalPromptTest() {
        test::isolateTerminalSessions(terminals, home.path(), &clock);
        project = home.filePath(QStringLiteral("project"));
        QDir().mkpath(project);
        workspaces.replaceForTesting({}, std::nullopt);
        // The words are the on-device recogniser's.
        speechAuthorized = true;
        routeTerminalTools();
        // Any other question (the receipt language) hears an empty answer.
        models.answer = {};
    }

    // A card running the fake agent in `agent`'s style, recording what it reads, ready for a prompt.
    CanvasNode addAgent(AgentKind agent, const QString& title) {
        const QString record = home.filePath(QStringLiteral("record-%1").arg(++m_cards));
        const QString script = home.filePath(QStringLiteral("bin/agent-%1").arg(m_cards));
        QDir().mkpath(QFileInfo(script).absolutePath());
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style %2 --record '%3'\n")
                       .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), rawValue(agent), record)
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const auto card = canvas.addPreparedTerminal(agent, script, project, title, {}, std::nullopt,
                                                     TerminalPresentationMode::terminal);
        EXPECT_TRUE(card);
        if (!card) return {};
        m_records.insert(card->id, record);
        TerminalSession& session = *terminals.session(card->id);
        EXPECT_TRUE(waitAdvancing([&] {
            return session.runtimeState() == TerminalRuntimeState::ready &&
                   session.deliveryComposerState() == TerminalComposerState::empty;
        }));
        return *card;
    }

    // The prompts the card's agent took as submitted, in order.
    QStringList submits(const CanvasNode& card) const {
        QFile file(m_records.value(card.id));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList prompts;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("submit ")) prompts.append(QString::fromUtf8(line.mid(7)));
        return prompts;
    }
    // Everything the card's agent read, as recorded (escaped).
    QByteArray reads(const CanvasNode& card) const {
        QFile file(m_records.value(card.id));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QByteArray bytes;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("read ")) bytes += line.mid(5);
        return bytes;
    }

    // The user types `words` into the card's composer, leaving them there as a draft.
    void typeDraft(const CanvasNode& card, const QByteArray& words) {
        TerminalSession& session = *terminals.session(card.id);
        ASSERT_TRUE(session.sendInput(words).has_value());
        ASSERT_TRUE(waitAdvancing([&] { return session.verifiedDraftIdentity().has_value(); }));
    }

    DirectLocalPaths& paths() { return session->directPaths(); }

    // The local path of the turn has finished; its outcome.
    std::optional<DirectPathOutcome> localOutcome() {
        if (!waitAdvancing([&] { return paths().terminalPrompt.task() && paths().terminalPrompt.task()->isDone(); }))
            return std::nullopt;
        return paths().terminalPrompt.task()->value();
    }

    // The answer without the canvas snapshot every answer carries.
    static QJsonObject withoutWorldState(QJsonObject answer) {
        answer.remove(QStringLiteral("world_state"));
        return answer;
    }

    QJsonObject modelCall(const QString& id, const QString& name, const QJsonObject& args) {
        const qsizetype before = responseFrames().size();
        sendCalls({call(id, name, args)});
        if (!waitAdvancing([&] { return responseFrames().size() > before; })) return {};
        return responseFrames().last().at(0).toObject().value(QStringLiteral("response")).toObject();
    }

    bool captionShows(const QString& line) const {
        for (const CaptionLine& caption : state.captions())
            if (caption.text == line) return true;
        return false;
    }

    static QJsonObject notAggregate() {
        return {{QStringLiteral("mode"), QStringLiteral("none")},
                {QStringLiteral("confidence"), QStringLiteral("high")}};
    }

    QString project;

private:
    int m_cards = 0;
    QHash<QUuid, QString> m_records;
};

const QString kPinned = QStringLiteral("is_delivery");
const QString kAggregate = QStringLiteral("aggregate_status_query");
const QString kDelegation = QStringLiteral("Exact local terminal choices");

TEST_F(DirectTerminalPromptTest, ANamedAgentReadsThePromptOnceAndTheModelsCallIsAnsweredWithIt) {
    const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
    const CanvasNode claude = addAgent(AgentKind::claude, QStringLiteral("Claude"));
    // The cards carry code names: "codex" names the agent, which the text model picks out.
    const bool codexFirst =
        terminals.session(codex.id)->title().compare(terminals.session(claude.id)->title(), Qt::CaseInsensitive) < 0;
    answers = {{kAggregate, notAggregate()},
               {kDelegation, test::delegationPlan(codexFirst ? QStringLiteral("T0") : QStringLiteral("T1"),
                                                  QStringLiteral("run the tests"), QStringLiteral("tell codex to "))}};
    startLive();
    speak(QStringLiteral("tell codex to run the tests"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
    ASSERT_TRUE(waitAdvancing([&] { return !submits(codex).isEmpty(); }));
    EXPECT_EQ(submits(codex), QStringList{QStringLiteral("run the tests")});
    EXPECT_TRUE(submits(claude).isEmpty());
    const QString title = terminals.session(codex.id)->title();
    EXPECT_TRUE(captionShows(QStringLiteral("Sent to %1. The prompt and Return were written to %1.").arg(title)));
    // The model's own spoken answer to the request is not played: the agent was told already.
    const std::size_t played = backend->queued().size();
    serverSpeaks(4800, true);
    for (int i = 0; i < 10; ++i) advance(20ms);
    EXPECT_EQ(backend->queued().size(), played);

    const QJsonObject answered = modelCall(QStringLiteral("m1"), QStringLiteral("send_prompt"),
                                           {{QStringLiteral("terminal"), QStringLiteral("Codex")},
                                            {QStringLiteral("text"), QStringLiteral("run the tests")}});
    EXPECT_EQ(answered.value(QStringLiteral("deduplicated")), true) << QJsonDocument(answered).toJson().toStdString();
    EXPECT_EQ(answered.value(QStringLiteral("status")), outcome->result.value(QStringLiteral("status")));
    // The model's follow-up turn of the same request sends it again in full, spelled another
    // way: the gate's one entry for the local prompt's delivery answers both.
    const QJsonObject again = modelCall(QStringLiteral("m2"), QStringLiteral("send_prompt"),
                                        {{QStringLiteral("terminal"), QStringLiteral("Codex")},
                                         {QStringLiteral("text"), QStringLiteral(" run the tests ")},
                                         {QStringLiteral("submit"), true}});
    const QByteArray shown = QJsonDocument(again).toJson();
    EXPECT_EQ(again.value(QStringLiteral("deduplicated")), true) << shown.data();
    EXPECT_EQ(again.value(QStringLiteral("note")).toString(),
              QStringLiteral("This exact delivery to that terminal was already made for this request by an earlier "
                             "call, so it was not sent again."))
        << shown.data();
    EXPECT_EQ(withoutWorldState(answered), withoutWorldState(again))
        << QJsonDocument(answered).toJson().toStdString() << shown.data();
    for (int i = 0; i < 20; ++i) advance(100ms);
    EXPECT_EQ(submits(codex), QStringList{QStringLiteral("run the tests")});
    EXPECT_EQ(reads(codex).count("run the tests"), 1);
}

// The text model's plan, whatever it proposes, reaches no agent on a "don't", a question or
// another card than the words name: the gate judges the words and the effect alone.
// The same request with the card's name heard in doubt takes no local path: the model's call
// for it is asked about, and the card reads nothing before the user's yes.
TEST_F(DirectTerminalPromptTest, ANameHeardInDoubtIsAskedAboutBeforeTheCardReadsAnything) {
    const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
    answers = {{kAggregate, notAggregate()},
               {kDelegation, test::delegationPlan(QStringLiteral("T0"), QStringLiteral("run the tests"),
                                                  QStringLiteral("tell codex to "))}};
    startLive();
    ASSERT_NO_FATAL_FAILURE(hearInDoubt(QStringLiteral("tell codex to run the tests"), {QStringLiteral("codex")}));
    EXPECT_FALSE(paths().terminalPrompt.task());
    const QJsonObject answer = modelCall(QStringLiteral("d1"), QStringLiteral("terminal_tool"),
                                         {{QStringLiteral("action"), QStringLiteral("send")},
                                          {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                          {QStringLiteral("text"), QStringLiteral("run the tests")},
                                          {QStringLiteral("submit"), true}});
    EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("confirmation_required"))
        << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(answer.value(QStringLiteral("question")).toString().startsWith(QStringLiteral("Did you mean")))
        << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(submits(codex).isEmpty());
}

TEST_F(DirectTerminalPromptTest, TheTextModelsPlanNeverWidensTheWords) {
    routeTerminalTools(WordRules::gates);
    const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
    const CanvasNode claude = addAgent(AgentKind::claude, QStringLiteral("Claude"));
    const bool codexFirst =
        terminals.session(codex.id)->title().compare(terminals.session(claude.id)->title(), Qt::CaseInsensitive) < 0;
    const QString codexKey = codexFirst ? QStringLiteral("T0") : QStringLiteral("T1");
    struct Row {
        const char* words;
        const char* prefix;
    };
    startLive();
    for (const Row& row : {Row{"don't tell codex to run the tests", "don't tell codex to "},
                           Row{"should I tell codex to run the tests?", "should I tell codex to "},
                           Row{"tell claude to run the tests", "tell claude to "}}) {
        SCOPED_TRACE(row.words);
        answers = {{kAggregate, notAggregate()},
                   {kDelegation,
                    test::delegationPlan(codexKey, QStringLiteral("run the tests"), QString::fromUtf8(row.prefix))}};
        speak(QString::fromUtf8(row.words));
        const std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_NE(outcome->result.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"))
            << QJsonDocument(outcome->result).toJson().toStdString();
        for (int i = 0; i < 10; ++i) advance(100ms);
        EXPECT_TRUE(submits(codex).isEmpty());
        EXPECT_TRUE(submits(claude).isEmpty());
    }

    // The twin: the plain request, planned for the card it names, reaches it once.
    answers = {{kAggregate, notAggregate()},
               {kDelegation,
                test::delegationPlan(codexKey, QStringLiteral("run the tests"), QStringLiteral("tell codex to "))}};
    speak(QStringLiteral("tell codex to run the tests"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"))
        << QJsonDocument(outcome->result).toJson().toStdString();
    ASSERT_TRUE(waitAdvancing([&] { return !submits(codex).isEmpty(); }));
    EXPECT_EQ(submits(codex), QStringList{QStringLiteral("run the tests")});
    EXPECT_TRUE(submits(claude).isEmpty());
}

// The model's call comes while the local prompt still plans: it waits for that road and is
// answered from the gate's entry its delivery made, woken by the delivery's end alone (the
// session's clock stands still from there; a wait on it would never end).
TEST_F(DirectTerminalPromptTest, TheModelsCallDuringTheLocalPlanWaitsForItsDeliveryAndIsAnsweredFromItsEntry) {
    const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
    answers = {{kAggregate, notAggregate()},
               {kDelegation, test::delegationPlan(QStringLiteral("T0"), QStringLiteral("run the tests"),
                                                  QStringLiteral("tell codex to "))}};
    const QJsonObject send{{QStringLiteral("terminal"), QStringLiteral("Codex")},
                           {QStringLiteral("text"), QStringLiteral("run the tests")}};
    const qsizetype before = responseFrames().size();
    bool sent = false;
    // No call id: the call has no envelope of its own, so it waits for the local road.
    onQuestion = [&](const QString& marker) {
        if (marker != kDelegation || sent) return;
        sent = true;
        sendCalls({call(QString(), QStringLiteral("send_prompt"), send)});
    };
    startLive();
    speak(QStringLiteral("tell codex to run the tests"));
    ASSERT_TRUE(waitAdvancing([&] { return sent; }));
    // The call travels on a real socket: the session's clock stands still until it is held,
    // or on a busy machine the local road could finish before the call arrives.
    ASSERT_TRUE(test::waitUntil([&] { return session->hasToolDispatchTasks(); }));
    ASSERT_TRUE(
        waitAdvancing([&] { return paths().terminalPrompt.task() && paths().terminalPrompt.task()->isDone(); }));
    ASSERT_TRUE(test::waitUntil([&] { return responseFrames().size() > before; }));
    const QJsonObject answered = responseFrames().last().at(0).toObject().value(QStringLiteral("response")).toObject();
    const QByteArray shown = QJsonDocument(answered).toJson();
    EXPECT_EQ(answered.value(QStringLiteral("deduplicated")), true) << shown.data();
    EXPECT_EQ(answered.value(QStringLiteral("status")), QStringLiteral("succeeded")) << shown.data();
    EXPECT_EQ(answered.value(QStringLiteral("note")).toString(),
              QStringLiteral("This exact delivery to that terminal was already made for this request by an earlier "
                             "call, so it was not sent again."))
        << shown.data();
    // The model's follow-up of the same request is answered from the same entry.
    QJsonObject full = send;
    full.insert(QStringLiteral("submit"), true);
    EXPECT_EQ(withoutWorldState(modelCall(QStringLiteral("m2"), QStringLiteral("send_prompt"), full)),
              withoutWorldState(answered));
    for (int i = 0; i < 20; ++i) advance(100ms);
    EXPECT_EQ(submits(codex), QStringList{QStringLiteral("run the tests")});
    EXPECT_EQ(reads(codex).count("run the tests"), 1);
}

// Right after the words, a burst of the card's sound reaches the recogniser as a short final
// of its own while the local prompt plans, before the model's call for the words or while it
// is held. A final that carries no words (a lone article or hesitation, punctuation) leaves
// the request its words: the call acts under the gate's own word rules. Anything the user
// says there, a withdrawal above all, is the next request, and nothing is written for the
// words before it. (Those are heard before the call: one heard once the write began cannot
// take it back.)
TEST_F(DirectTerminalPromptTest, TheModelsCallIsAnsweredWhenAFragmentFollowsTheWords) {
    routeTerminalTools(WordRules::gates);
    const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
    enum class Heard { beforeTheCall, whileItIsHeld };
    const struct {
        const char* payload;
        const char* partial;   // heard of the fragment before its final; empty: nothing
        const char* fragment;  // its final; empty: no words, so none
        Heard when;
        bool acts;
    } cases[] = {
        {"run the tests", "", "", Heard::beforeTheCall, true},
        {"fix the build", "", "The", Heard::whileItIsHeld, true},
        {"fix the bug", "the", "The.", Heard::beforeTheCall, true},
        {"add a test", "", "A", Heard::beforeTheCall, true},
        {"review the code", "uh", "Um...", Heard::whileItIsHeld, true},
        {"write the tests", "", "Uh,", Heard::beforeTheCall, true},
        {"commit the changes", "", "...", Heard::whileItIsHeld, true},
        {"push the branch", "", "No.", Heard::beforeTheCall, false},
        {"explain the error", "stop", "Stop.", Heard::beforeTheCall, false},
        {"update the readme", "", "Wait", Heard::beforeTheCall, false},
        {"refactor the parser", "cancel", "Cancel that.", Heard::beforeTheCall, false},
        {"summarize the changes", "", "Don't.", Heard::beforeTheCall, false},
        {"keep going", "never", "Never mind.", Heard::beforeTheCall, false},
        {"fix the failing tests", "", "Uh-uh.", Heard::beforeTheCall, false},
        {"open a pull request", "", "What time is it?", Heard::beforeTheCall, false},
        {"explain the tests", "", "Open the browser.", Heard::beforeTheCall, false},
        // The streaming recogniser's guess at the burst, which the final then hears as nothing,
        // or as words.
        {"rerun the tests", "do", "", Heard::whileItIsHeld, true},
        {"clean the build", "it", "", Heard::beforeTheCall, true},
        {"check the logs", "do", "Do it.", Heard::beforeTheCall, false},
        {"read the logs", "don't", "", Heard::beforeTheCall, false},
    };
    startLive();
    TerminalSession& agent = *terminals.session(codex.id);
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " fragment=" << c.fragment);
        // The agent is done with the prompt before: one it is busy with takes no other.
        ASSERT_TRUE(waitAdvancing([&] {
            return agent.runtimeState() == TerminalRuntimeState::ready &&
                   agent.deliveryComposerState() == TerminalComposerState::empty;
        }));
        const QString payload = QString::fromLatin1(c.payload);
        const QString fragment = QString::fromLatin1(c.fragment);
        const bool heardAfter = !fragment.isEmpty() || *c.partial != '\0';
        answers = {
            {kAggregate, notAggregate()},
            {kDelegation, test::delegationPlan(QStringLiteral("T0"), payload, QStringLiteral("tell codex to "))}};
        const QString id = QStringLiteral("m%1").arg(++calls);
        const qsizetype before = responseFrames().size();
        const auto hearFragment = [&] {
            session->transcriber().restartSegment();
            const auto segment = session->transcriber().currentSegmentIdentifier();
            ASSERT_TRUE(segment.has_value());
            if (const QString partial = QString::fromLatin1(c.partial); !partial.isEmpty())
                session->handleLocalSpeechRecognition(partial, false, *segment);
            // A final that heard no words is never told.
            if (!fragment.isEmpty()) session->handleLocalSpeechRecognition(fragment, true, *segment);
        };
        bool sent = false;
        onQuestion = [&](const QString& marker) {
            if (marker != kDelegation || sent) return;
            sent = true;
            if (heardAfter && c.when == Heard::beforeTheCall) hearFragment();
            sendCalls({call(id, QStringLiteral("send_prompt"),
                            {{QStringLiteral("terminal"), QStringLiteral("Codex")},
                             {QStringLiteral("text"), payload},
                             {QStringLiteral("submit"), true}})});
        };
        speak(QStringLiteral("tell codex to ") + payload);
        ASSERT_TRUE(waitAdvancing([&] { return sent; }));
        if (heardAfter && c.when == Heard::whileItIsHeld) {
            // Held while the local road delivers: the fragment may come before its write or
            // after it, and the call acts either way.
            ASSERT_TRUE(test::waitUntil([&] { return session->hasToolDispatchTasks(); }));
            ASSERT_NO_FATAL_FAILURE(hearFragment());
        }
        ASSERT_TRUE(waitAdvancing([&] { return responseFrames().size() > before; })) << "the call was never answered";
        const QJsonObject answered =
            responseFrames().last().at(0).toObject().value(QStringLiteral("response")).toObject();
        const QByteArray shown = QJsonDocument(answered).toJson();
        const QString status = answered.value(QStringLiteral("status")).toString();
        EXPECT_FALSE(status.isEmpty()) << shown.data();
        EXPECT_EQ(status == QStringLiteral("succeeded"), c.acts) << shown.data();
        for (int i = 0; i < 20; ++i) advance(100ms);
        EXPECT_EQ(submits(codex).contains(payload), c.acts) << shown.data();
        EXPECT_LE(reads(codex).count(c.payload), 1);
        onQuestion = {};
        serverSpeaks(4800, true);
        advance(7s);
    }
}

// The local road's receipt answers the model's call only when the call names the same effect
// (tool, agent, words); any other call goes to the gate's own word rules.
TEST_F(DirectTerminalPromptTest, ALocalReceiptAnswersOnlyTheModelsCallForTheSameEffect) {
    routeTerminalTools(WordRules::gates);
    const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
    const CanvasNode claude = addAgent(AgentKind::claude, QStringLiteral("Claude"));
    const bool codexFirst =
        terminals.session(codex.id)->title().compare(terminals.session(claude.id)->title(), Qt::CaseInsensitive) < 0;
    const QJsonObject sendToCodex =
        test::delegationPlan(codexFirst ? QStringLiteral("T0") : QStringLiteral("T1"), QStringLiteral("run the tests"),
                             QStringLiteral("tell codex to "));
    const QJsonObject readiness{{QStringLiteral("mode"), QStringLiteral("aggregate_status_query")},
                                {QStringLiteral("confidence"), QStringLiteral("high")}};
    struct Row {
        const char* words;
        // The model's send to "Codex", in the same turn.
        const char* modelText;
        // Answered from the local receipt, or judged on its own.
        bool deduplicated;
        // What Codex took as submitted by the end of the row.
        QStringList submitted;
    };
    const Row rows[] = {
        {"what is codex doing", "delete the repo", false, {}},
        {"tell codex to run the tests", "delete the repo", false, {QStringLiteral("run the tests")}},
        {"tell codex to run the tests",
         "run the tests",
         true,
         {QStringLiteral("run the tests"), QStringLiteral("run the tests")}},
    };
    startLive();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        const bool status = QByteArray(row.words).startsWith("what");
        if (status)
            answers = {{kAggregate, readiness}};
        else
            answers = {{kAggregate, notAggregate()}, {kDelegation, sendToCodex}};
        speak(QString::fromLatin1(row.words));
        const std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
        const QJsonObject answered = modelCall(QStringLiteral("m-%1").arg(&row - rows), QStringLiteral("send_prompt"),
                                               {{QStringLiteral("terminal"), QStringLiteral("Codex")},
                                                {QStringLiteral("text"), QString::fromLatin1(row.modelText)},
                                                {QStringLiteral("submit"), true}});
        const QByteArray shown = QJsonDocument(answered).toJson();
        EXPECT_EQ(answered.value(QStringLiteral("deduplicated")) == QJsonValue(true), row.deduplicated) << shown.data();
        // The same delivery is answered from the gate's one entry for it, which the local
        // prompt's delivery made.
        if (row.deduplicated) {
            EXPECT_EQ(answered.value(QStringLiteral("note")).toString(),
                      QStringLiteral("This exact delivery to that terminal was already made for this request by an "
                                     "earlier call, so it was not sent again."))
                << shown.data();
            EXPECT_EQ(answered.value(QStringLiteral("status")), outcome->result.value(QStringLiteral("status")));
        } else {
            EXPECT_FALSE(answered.value(QStringLiteral("error")).toString().isEmpty()) << shown.data();
        }
        EXPECT_EQ(answered.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded")), row.deduplicated)
            << shown.data();
        EXPECT_FALSE(answered.contains(QStringLiteral("readiness_summary"))) << shown.data();
        for (int i = 0; i < 20; ++i) advance(100ms);
        EXPECT_EQ(submits(codex), row.submitted);
        EXPECT_FALSE(reads(codex).contains("delete the repo"));
        EXPECT_TRUE(submits(claude).isEmpty());
        TerminalSession& agent = *terminals.session(codex.id);
        ASSERT_TRUE(waitAdvancing([&] {
            return agent.runtimeState() == TerminalRuntimeState::ready &&
                   agent.deliveryComposerState() == TerminalComposerState::empty;
        }));
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
    }
}

TEST_F(DirectTerminalPromptTest, ADraftSentToNoNamedAgentAsksForTheNameAndTheAnswerSubmitsIt) {
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "unchanged");
        const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
        const CanvasNode claude = addAgent(AgentKind::claude, QStringLiteral("Claude"));
        typeDraft(codex, "fix the flaky test");
        typeDraft(claude, "write the notes");
        if (!session) startLive();
        speak(QStringLiteral("send the draft to the agent"));
        std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->handled);
        EXPECT_EQ(outcome->result.value(QStringLiteral("status")).toString(), QStringLiteral("needs_target"));
        EXPECT_TRUE(hasToast(QStringLiteral("Agent name needed")));
        ASSERT_TRUE(paths().terminalPrompt.pendingQuestion().has_value());
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);

        if (edited) typeDraft(codex, " now");
        const quint64 asked = session->userIntentEpoch();
        speak(terminals.session(codex.id)->title());
        ASSERT_EQ(session->userIntentEpoch(), asked + 1);
        outcome = localOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
        EXPECT_FALSE(paths().terminalPrompt.pendingQuestion().has_value());
        if (edited) {
            EXPECT_TRUE(hasToast(QStringLiteral("Agent composer is not ready")));
            EXPECT_EQ(outcome->result.value(QStringLiteral("failure_code")).toString(),
                      QStringLiteral("terminal_inject_rejected"));
            for (int i = 0; i < 10; ++i) advance(100ms);
            EXPECT_TRUE(submits(codex).isEmpty());
        } else {
            ASSERT_TRUE(waitAdvancing([&] { return !submits(codex).isEmpty(); }));
            EXPECT_EQ(submits(codex), QStringList{QStringLiteral("fix the flaky test")});
        }
        EXPECT_TRUE(submits(claude).isEmpty());
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
        canvas.remove(codex.id);
        canvas.remove(claude.id);
    }
}

TEST_F(DirectTerminalPromptTest, ANamedAgentWhosePlanCannotBeHadIsToldNothingWasWritten) {
    const CanvasNode builder = addAgent(AgentKind::codex, QStringLiteral("Builder"));
    addAgent(AgentKind::claude, QStringLiteral("Reviewer"));
    ASSERT_EQ(terminals.session(builder.id)->title(), QStringLiteral("Builder"));
    // The pinned question is never answered: its deadline passes.
    answers = {{kPinned, std::nullopt}};
    startLive();
    struct Case {
        const char* words;
        const char* toast;
        bool handled;
    };
    const Case cases[] = {
        // The delivery report tells the refusal itself.
        {"send the prompt run the tests to Builder", "Couldn't send to Builder", true},
        // Standing down, the local path says nothing: the model's own call may still deliver it.
        {"ask Builder about lunch", "Prompt wasn't sent", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        speak(QString::fromLatin1(c.words));
        for (int i = 0; i < 30 && !(paths().terminalPrompt.task() && paths().terminalPrompt.task()->isDone()); ++i)
            advance(1s);
        const std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->handled, c.handled) << QJsonDocument(outcome->result).toJson().toStdString();
        EXPECT_EQ(hasToast(QString::fromLatin1(c.toast)), c.handled);
        if (c.handled) {
            EXPECT_EQ(outcome->result.value(QStringLiteral("failure_code")).toString(),
                      QStringLiteral("named_terminal_delivery_unverified"));
        }
        EXPECT_TRUE(submits(builder).isEmpty());
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
    }
}

// The named agent's card is renamed while its plan is asked for: nothing is retargeted, and
// the user is told under the name they said that nothing was sent.
TEST_F(DirectTerminalPromptTest, ANamedAgentChangedDuringPlanningGetsNothingAndSaysSo) {
    const CanvasNode builder = addAgent(AgentKind::codex, QStringLiteral("Builder"));
    addAgent(AgentKind::claude, QStringLiteral("Reviewer"));
    ASSERT_EQ(terminals.session(builder.id)->title(), QStringLiteral("Builder"));
    answers = {{kPinned, QJsonObject{{QStringLiteral("intent_surface"), QStringLiteral("terminal")},
                                     {QStringLiteral("is_delivery"), true},
                                     {QStringLiteral("operation"), QStringLiteral("send_new_prompt")},
                                     {QStringLiteral("routing_prefix"), QStringLiteral("tell Builder to ")},
                                     {QStringLiteral("routing_suffix"), QString()},
                                     {QStringLiteral("payload"), QStringLiteral("run the tests")},
                                     {QStringLiteral("submit"), true},
                                     {QStringLiteral("confidence"), QStringLiteral("high")}}}};
    onQuestion = [&](const QString& marker) {
        if (marker == kPinned) terminals.session(builder.id)->setTitle(QStringLiteral("Shipper"));
    };
    startLive();
    speak(QStringLiteral("tell Builder to run the tests"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->handled);
    EXPECT_EQ(outcome->result.value(QStringLiteral("failure_code")).toString(),
              QStringLiteral("named_terminal_delivery_unverified"));
    EXPECT_EQ(outcome->result.value(QStringLiteral("error")).toString(),
              QStringLiteral("The named terminal changed or closed before delivery could be verified. Nothing was "
                             "retargeted or reported as sent."));
    EXPECT_TRUE(hasToast(QStringLiteral("Couldn't send to Builder")));
    for (int i = 0; i < 10; ++i) advance(50ms);
    EXPECT_TRUE(submits(builder).isEmpty());
}

TEST_F(DirectTerminalPromptTest, AReadinessQuestionIsAnsweredFromTheTrackerAndTheTerminals) {
    const CanvasNode a = addAgent(AgentKind::codex, QStringLiteral("A"));
    addAgent(AgentKind::codex, QStringLiteral("B"));
    const CanvasNode c = addAgent(AgentKind::claude, QStringLiteral("C"));
    registry.recordChatDelivery({a.id, AgentKind::codex, QStringLiteral("A"), AgentChatStatus::working()}, "build");
    registry.chatTurnStarted(a.id);
    registry.recordChatDelivery({c.id, AgentKind::claude, QStringLiteral("C"), AgentChatStatus::working()}, "fix");
    registry.chatNeedsUser(c.id, QStringLiteral("Allow the edit?"));
    answers = {{kAggregate, QJsonObject{{QStringLiteral("mode"), QStringLiteral("aggregate_status_query")},
                                        {QStringLiteral("confidence"), QStringLiteral("high")}}}};
    startLive();
    speak(QStringLiteral("are the agents ready"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->handled);
    const QString message = QStringLiteral("Ready: B. Working: A. Needs attention: C.");
    bool warned = false;
    for (const Toast& toast : errors.toasts())
        warned = warned || (toast.title == u"Agent readiness checked" && toast.message == message &&
                            toast.style == ToastStyle::warning);
    EXPECT_TRUE(warned);
    EXPECT_TRUE(captionShows(QStringLiteral("Agent readiness checked. ") + message));
    EXPECT_EQ(outcome->result.value(QStringLiteral("ready_agents")).toArray(), QJsonArray{QStringLiteral("B")});
    EXPECT_EQ(outcome->result.value(QStringLiteral("working_agents")).toArray(), QJsonArray{QStringLiteral("A")});
    EXPECT_EQ(outcome->result.value(QStringLiteral("needs_attention_agents")).toArray(),
              QJsonArray{QStringLiteral("C")});
    ASSERT_TRUE(paths().terminalPrompt.arbiter().claim.has_value());
    EXPECT_EQ(paths().terminalPrompt.arbiter().claim->phase, LocalProviderEffectArbiter::Phase::finishedHandled);
}

// The session's side of the path, held by the test, so the marks of a turn can be set as
// they would be by what the session heard.
class MarkedTurnHost final : public DirectActionHost {
public:
    MarkedTurnHost(VoiceSessionServices services, Clock& clock) : m_services(std::move(services)), m_clock(clock) {}

    bool isActive() const override { return true; }
    bool isTextOnlySession() const override { return false; }
    bool privacyPurgeInProgress() const override { return false; }
    qint64 sessionGeneration() const override { return 1; }
    bool usingLocalCaptions() const override { return true; }
    const VoicePhase& voicePhase() const override { return m_phase; }
    double uptimeSeconds() const override { return std::chrono::duration<double>(m_clock.uptime()).count(); }
    bool toolsInFlight() const override { return false; }
    VoiceTurn& turn() override { return m_turn; }
    DirectLocalPaths& directPaths() override { return m_paths; }
    VoiceSessionServices& directServices() override { return m_services; }
    const QString& toolConversationID() const override { return m_conversation; }
    bool externalMediaQuarantined() const override { return mediaQuarantined; }
    std::optional<QString> directApiKey() const override { return QString::fromLatin1(test::kVoiceSessionTestKey); }
    void takeTurnOver(std::optional<LocalReplySuppression>, bool) override { ++turnsTakenOver; }
    void flushPlaybackForLocalAnswer() override {}
    void appendAssistantCaption(const QString& line) override { told.append(line); }
    void postToast(ToastStyle, const QString& title, const QString&, std::chrono::milliseconds) override {
        told.append(title);
    }
    void tell(const QList<LocalReceiptNotice>& notices) override {
        for (const LocalReceiptNotice& notice : notices) told.append(notice.title);
    }
    bool reportTerminalDelivery(const QList<ToolResponseRecord>& records, bool) override {
        told.append(QStringLiteral("delivery"));
        return !records.isEmpty();
    }
    void reportTerminalRead(const QList<ToolResponseRecord>&) override { told.append(QStringLiteral("read")); }
    void reportTerminalControl(const QList<ToolResponseRecord>&) override { told.append(QStringLiteral("control")); }
    void reportWorkspace(const QList<ToolResponseRecord>&) override {}
    void endSession(const char*, int) override { ended = true; }

    bool mediaQuarantined = false;
    bool ended = false;
    int turnsTakenOver = 0;
    QStringList told;

private:
    VoiceSessionServices m_services;
    Clock& m_clock;
    VoicePhase m_phase = VoicePhase::listening();
    VoiceTurn m_turn;
    DirectLocalPaths m_paths;
    QString m_conversation = QStringLiteral("conversation");
};

// Words the recogniser may have taken from the assistant's own voice, from a page read aloud
// or from another application's music are no authority to write to an agent: the path stands
// down before it claims the request, and the model's call goes through the gate alone.
TEST_F(DirectTerminalPromptTest, AnEchoedTaintedOrMediaHeardTurnWritesToNoAgent) {
    const CanvasNode codex = addAgent(AgentKind::codex, QStringLiteral("Codex"));
    const CanvasNode claude = addAgent(AgentKind::claude, QStringLiteral("Claude"));
    const bool codexFirst =
        terminals.session(codex.id)->title().compare(terminals.session(claude.id)->title(), Qt::CaseInsensitive) < 0;
    answers = {{kAggregate, notAggregate()},
               {kDelegation, test::delegationPlan(codexFirst ? QStringLiteral("T0") : QStringLiteral("T1"),
                                                  QStringLiteral("run the tests"), QStringLiteral("tell codex to "))}};
    const QString words = QStringLiteral("tell codex to run the tests");
    struct Case {
        const char* name;
        std::function<void(MarkedTurnHost&)> atCapture;
        std::function<void(MarkedTurnHost&)> whileAsking;
    };
    const auto echo = [](MarkedTurnHost& host) { host.turn().markProviderEchoSuspect(); };
    const auto taint = [](MarkedTurnHost& host) { host.turn().markUntrustedToolContext(host.turn().epoch()); };
    const auto media = [](MarkedTurnHost& host) { host.mediaQuarantined = true; };
    const Case cases[] = {{"echo-suspect when heard", echo, {}},
                          {"tainted when heard", taint, {}},
                          {"music under quarantine", media, {}},
                          {"echo found while planning", {}, echo},
                          {"taint found while planning", {}, taint}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkedTurnHost host(services(), clock);
        QObject owner;
        host.turn().commitTypedWords(words);
        if (c.atCapture) c.atCapture(host);
        onQuestion = [&](const QString&) {
            if (c.whileAsking) c.whileAsking(host);
        };
        host.directPaths().terminalPrompt.start(host, &owner, words);
        DirectLocalPaths& slots = host.directPaths();
        ASSERT_TRUE(slots.terminalPrompt.task());
        ASSERT_TRUE(waitAdvancing([&] { return slots.terminalPrompt.task()->isDone(); }));
        EXPECT_FALSE(slots.terminalPrompt.task()->value()->handled);
        EXPECT_FALSE(slots.terminalPrompt.arbiter().claim);
        EXPECT_EQ(host.turnsTakenOver, 0);
        EXPECT_TRUE(host.told.isEmpty()) << host.told.join(u',').toStdString();
        for (int i = 0; i < 10; ++i) advance(50ms);
        EXPECT_TRUE(submits(codex).isEmpty());
        onQuestion = {};
    }
    // The same words in a clean turn reach the agent.
    MarkedTurnHost host(services(), clock);
    QObject owner;
    host.turn().commitTypedWords(words);
    host.directPaths().terminalPrompt.start(host, &owner, words);
    ASSERT_TRUE(host.directPaths().terminalPrompt.task());
    ASSERT_TRUE(waitAdvancing([&] { return !submits(codex).isEmpty(); }));
    EXPECT_EQ(submits(codex), QStringList{QStringLiteral("run the tests")});
    ASSERT_TRUE(waitAdvancing([&] { return host.directPaths().terminalPrompt.task()->isDone(); }));
    EXPECT_TRUE(host.directPaths().terminalPrompt.task()->value()->handled);
}

// Ending the session in the user's own words is as careful: never on the assistant's echo or
// another application's music, whatever the text model answers.
TEST_F(DirectTerminalPromptTest, TheSessionEndsOnTheUsersWordsOnlyWhenTheyAreTheirs) {
    answers = {
        {QStringLiteral("interrupt_speech"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("deactivate")},
                                                         {QStringLiteral("confidence"), QStringLiteral("high")}}}};
    struct Case {
        const char* name;
        std::function<void(MarkedTurnHost&)> mark;
        bool ends;
    };
    const Case cases[] = {
        {"echo-suspect", [](MarkedTurnHost& host) { host.turn().markProviderEchoSuspect(); }, false},
        {"music under quarantine", [](MarkedTurnHost& host) { host.mediaQuarantined = true; }, false},
        {"the user's own words", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkedTurnHost host(services(), clock);
        DirectLocalActions actions(host);
        host.turn().commitTypedWords(QStringLiteral("okay, you can rest now"));
        if (c.mark) c.mark(host);
        actions.maybeStartDirectVoiceDeactivation(QStringLiteral("okay, you can rest now"));
        ASSERT_TRUE(host.directPaths().voiceDeactivationTask);
        const SharedTask<> task = *host.directPaths().voiceDeactivationTask;
        ASSERT_TRUE(waitAdvancing([&] { return task.isDone(); }));
        EXPECT_EQ(host.ended, c.ends);
        EXPECT_EQ(host.told.contains(QStringLiteral("Voice off")), c.ends);
    }
}

}  // namespace direct_terminal_prompt_tests
}  // namespace qm
