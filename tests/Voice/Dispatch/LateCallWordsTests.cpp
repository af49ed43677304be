// The words of a request the model answered in words, kept for its late call, through the
// real session, the real gate with its own word authority and the toolkit's key press on a
// simulated desktop: a late listing only reads, so the press after it is still judged by
// those words, which the press then spends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Voice/Dispatch/GatedVoiceSessionFixture.h"

using namespace std::chrono_literals;

namespace qm::late_call_words_tests {
namespace {

QString str(const char* text) { return QString::fromUtf8(text); }

std::string shown(const QJsonObject& answer) {
    return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
}

// The gated session over a desktop whose frontmost window is the calculator's. The gate
// keeps its own word authority; the listing answers from a handler, the press is the
// toolkit's own.
class LateCallWordsTest : public test::GatedVoiceSessionFixture {
protected:
    LateCallWordsTest() {
        SimulatedElement content;
        content.role = str("AXWindow");
        desktop->install(
            {.id = str("org.gnome.Calculator"),
             .name = str("Calculator"),
             .executable = str("/usr/bin/gnome-calculator"),
             .running = true,
             .windows = {{.title = str("Calculator"), .frame = QRect(100, 100, 400, 500), .content = content}}});
        ToolRouter::Services router;
        router.clock = &clock;
        router.accessibilityTrusted = [] { return true; };
        router.computerControlEnabled = [] { return true; };
        router.toolkit.applications = desktop;
        router.toolkit.running = desktop;
        router.toolkit.windows = desktop;
        router.toolkit.events = desktop;
        router.toolkit.accessibility = desktop;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        orchestrator = std::make_unique<Orchestrator>(router, gate);
        orchestrator->router().setHandler(
            ToolName::listScreenElements,
            [](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) { return listing(); });
    }

    static QCoro::Task<QJsonObject> listing() {
        co_return QJsonObject{{str("status"), str("succeeded")},
                              {str("app"), str("Calculator")},
                              {str("elements"), QJsonArray{str("1. [button] 7"), str("2. [button] Clear")}}};
    }

    // The model's late call, answered as the model hears it.
    QJsonObject late(const QString& id, const QJsonObject& args, Nanoseconds budget) {
        const qsizetype before = responses().size();
        server.send(QJsonObject{
            {str("toolCall"), QJsonObject{{str("functionCalls"), QJsonArray{QJsonObject{{str("id"), id},
                                                                                        {str("name"), str("app_tool")},
                                                                                        {str("args"), args}}}}}}});
        // The batch waits on the session's clock, at most `budget` of it: the kept words last
        // only a few seconds of that clock, however slowly the machine runs.
        Nanoseconds waited{};
        const bool answered = test::waitUntil([&] {
            if (responses().size() > before) return true;
            if (waited < budget) {
                advance(20ms);
                waited += 20ms;
            }
            return responses().size() > before;
        });
        if (!answered) return {};
        return responses().last();
    }
    // The calls the kept words may still answer each take at most a second of the clock.
    QJsonObject lateListing(const QString& id) {
        return late(id, {{str("action"), str("list_controls")}, {str("name"), str("Calculator")}}, 1s);
    }
    QJsonObject lateEscape(const QString& id, Nanoseconds budget = 1s) {
        return late(id, {{str("action"), str("key_control")}, {str("keys"), str("Escape")}}, budget);
    }

    // The user types `words` and the model answers them in words alone, ending its turn.
    void answeredInWords(const QString& words) {
        const qsizetype sent = textsOfLatest().count(words);
        typed = [](VoiceSession* voice, QString text) -> QCoro::Task<> {
            co_await voice->submitAssistantCommand(std::move(text));
        }(session.get(), words);
        ASSERT_TRUE(waitAdvancing([&] { return textsOfLatest().count(words) > sent; }));
        endModelTurn();
    }
    void endModelTurn() {
        server.send(test::FakeLiveServer::serverContent(QJsonObject{
            {str("outputTranscription"), QJsonObject{{str("text"), str("Sure.")}}}, {str("turnComplete"), true}}));
        ASSERT_TRUE(waitAdvancing([&] { return !session->turnStallWatchdogArmed(); }));
    }

    qsizetype keysPressed() const {
        qsizetype pressed = 0;
        for (const QString& event : desktop->postedEvents())
            if (event.startsWith(str("key:"))) ++pressed;
        return pressed;
    }

    QTemporaryDir captures;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(captures.path());
};

// A refusal of the words' own limit, never a condition for the model to work around alone.
void expectPolicyRefusal(const QJsonObject& answer) {
    EXPECT_EQ(answer.value(str("status")).toString(), str("denied")) << shown(answer);
    EXPECT_EQ(answer.value(str("failure_code")).toString(), str("authorization_denied")) << shown(answer);
    EXPECT_NE(answer.value(str("retryable_without_user")), QJsonValue(true)) << shown(answer);
    EXPECT_NE(answer.value(str("computer_use_workflow")).toString(), str("continue_without_user")) << shown(answer);
}

// | the words, answered in words | the model's late calls | the first Escape | a second Escape |
TEST_F(LateCallWordsTest, ALateListingLeavesTheKeptWordsToThePressThatSpendsThem) {
    const struct {
        const char* words;
        bool listsFirst;
        // How long after the answer the model presses.
        std::chrono::seconds pressAfter;
        bool acts;
    } cases[] = {
        {"clear the calculator", false, 0s, true},
        {"clear the calculator", true, 0s, true},
        {"what day is it", true, 0s, false},
        {"what day is it", false, 0s, false},
        // Past the window kept for a late call, the words are gone.
        {"clear the calculator", true, 7s, false},
    };
    startLive();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.words << " listed=" << c.listsFirst << " after=" << c.pressAfter.count());
        ASSERT_NO_FATAL_FAILURE(answeredInWords(str(c.words)));
        const qsizetype before = keysPressed();
        ++n;
        if (c.listsFirst) {
            const QJsonObject listed = lateListing(QStringLiteral("l%1").arg(n));
            ASSERT_EQ(listed.value(str("status")).toString(), str("succeeded")) << shown(listed);
        }
        advance(c.pressAfter);
        // Past the window the press has no words left, and it waits for the service's transcript.
        const QJsonObject first = lateEscape(QStringLiteral("k%1").arg(n), c.pressAfter == 0s ? 1s : 30s);
        if (c.acts) {
            // Posted to the frontmost window, whose state the toolkit cannot read back.
            EXPECT_EQ(first.value(str("pressed")).toString(), str("Escape")) << shown(first);
            EXPECT_EQ(keysPressed(), before + 1);
        } else {
            expectPolicyRefusal(first);
            EXPECT_EQ(keysPressed(), before);
        }
        // The press spent the words: the model's next press has none to stand on.
        // With no words left, the press waits for the service's transcript of a turn before it is refused.
        const QJsonObject second = lateEscape(QStringLiteral("s%1").arg(n), 30s);
        expectPolicyRefusal(second);
        EXPECT_EQ(keysPressed(), before + (c.acts ? 1 : 0));
        // The model ends its turn after its calls; the next request starts afresh.
        ASSERT_NO_FATAL_FAILURE(endModelTurn());
        advance(7s);
    }
}

}  // namespace
}  // namespace qm::late_call_words_tests
