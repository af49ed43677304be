#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Dispatch/GateConfirmationHooks.h"
#include "Voice/Session/VoiceSessionFixture.h"

namespace qm::test {

// The real session against the fake Live server, its tool calls gated by the real
// orchestrator with a real ledger; the user's authority is allowed, and the handlers are the
// test's own.
class GatedVoiceSessionFixture : public VoiceSessionFixture {
protected:
    GatedVoiceSessionFixture() {
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        if (opened) ledger = std::move(*opened);
        ToolRouter::Services router;
        router.clock = &clock;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        // The gate asks the fixture's authority, which a test may replace.
        authority = [](ToolName, const QJsonObject&, const GateBindings&, const ToolExecutionContext&) {
            return std::optional<QString>();
        };
        gate.hooks.authorizationDenial = [this](ToolName name, const QJsonObject& args, const GateBindings& bound,
                                                const ToolExecutionContext& context) {
            return authority(name, args, bound, context);
        };
        orchestrator = std::make_unique<Orchestrator>(router, gate);
    }

    void TearDown() override {
        VoiceSessionFixture::TearDown();
        orchestrator.reset();
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = VoiceSessionFixture::services();
        Orchestrator* gate = orchestrator.get();
        s.orchestrator = [gate] { return gate; };
        s.confirmations = gateConfirmationHooks([gate] { return &gate->confirmations(); });
        return s;
    }

    // Types `text` into the session and waits until it reached the model.
    void type(const QString& text) {
        typed = [](VoiceSession* voice, QString words) -> QCoro::Task<> {
            co_await voice->submitAssistantCommand(std::move(words));
        }(session.get(), text);
        ASSERT_TRUE(waitUntil([&] { return textsOfLatest().contains(text); }));
    }

    // Sends one call and returns what the model is answered.
    QJsonObject call(const QString& id, const QString& name, const QJsonObject& args) {
        const qsizetype before = responses().size();
        server.send(QJsonObject{
            {QStringLiteral("toolCall"),
             QJsonObject{{QStringLiteral("functionCalls"), QJsonArray{QJsonObject{{QStringLiteral("id"), id},
                                                                                  {QStringLiteral("name"), name},
                                                                                  {QStringLiteral("args"), args}}}}}}});
        if (!test::waitUntil([&] { return responses().size() > before; })) return {};
        return responses().last();
    }

    QList<QJsonObject> responses() const {
        QList<QJsonObject> results;
        for (const QJsonObject& frame : server.framesOfLatest())
            for (const QJsonValue& response : frame.value(QStringLiteral("toolResponse"))
                                                  .toObject()
                                                  .value(QStringLiteral("functionResponses"))
                                                  .toArray())
                results.append(response.toObject().value(QStringLiteral("response")).toObject());
        return results;
    }

    // The recogniser hears `words` as one final utterance, committed after the quiet window.
    // With `serviceHeard`, the service transcribes the same utterance so while the user
    // speaks, and the recogniser has two seconds of its audio, voice throughout, to check that
    // transcript against.
    void speak(const QString& words, const QString& serviceHeard = {}) {
        ASSERT_NO_FATAL_FAILURE(waitUntilListening());
        session->transcriber().restartSegment();
        const auto segment = session->transcriber().currentSegmentIdentifier();
        ASSERT_TRUE(segment.has_value());
        const quint64 before = session->userIntentEpoch();
        if (!serviceHeard.isEmpty()) {
            ASSERT_TRUE(session->transcriber().appendToOpenRequest(
                SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t>(32000, 900), 16000)));
            session->handleLocalSpeechRecognition(words, false, *segment);
            server.send(FakeLiveServer::serverContent(QJsonObject{
                {QStringLiteral("inputTranscription"), QJsonObject{{QStringLiteral("text"), serviceHeard}}}}));
            ASSERT_TRUE(waitUntil([&] {
                return std::ranges::any_of(state.captions(),
                                           [&](const CaptionLine& line) { return line.text == serviceHeard; });
            }));
        }
        session->handleLocalSpeechRecognition(words, true, *segment);
        // The words become the turn's final authority once the quiet window has passed.
        advance(std::chrono::milliseconds(2750));
        ASSERT_GT(session->userIntentEpoch(), before);
    }

    // The recogniser hears two seconds of voice in a fresh segment and gives `words` as its
    // final, in doubt of `unsure`, or with none such, beside `others`, its other tellings of the
    // same audio; the final stands once the quiet window has passed.
    void hearInDoubt(const QString& words, const QStringList& unsure, const QStringList& others = {}) {
        ASSERT_NO_FATAL_FAILURE(waitUntilListening());
        session->transcriber().restartSegment();
        ASSERT_TRUE(session->transcriber().appendToOpenRequest(
            SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t>(32000, 900), 16000)));
        const quint64 epoch = session->userIntentEpoch();
        if (unsure.isEmpty())
            speech->segments.back()->finalHeardTwoWays(words, others);
        else
            speech->segments.back()->finalUnsureOf(words, unsure);
        // The final reaches the session from the event loop.
        ASSERT_TRUE(test::waitUntil([&] { return session->userIntentEpoch() > epoch; }));
        advance(std::chrono::milliseconds(2750));
    }

    // Heard over the assistant's own playback, words are not trusted as the user's: the
    // playback is played out first.
    void waitUntilListening() {
        ASSERT_TRUE(waitAdvancing([&] {
            if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
            return state.voicePhase() == VoicePhase::listening();
        }));
    }

    // A local fast path that reports `outcome` after `after` on the session's clock; cancelled
    // first, it ends at once having handled nothing.
    SharedTask<DirectPathOutcome> localPath(Nanoseconds after, DirectPathOutcome outcome) {
        return SharedTask<DirectPathOutcome>(
            [this, after, outcome](std::stop_token stop) -> QCoro::Task<DirectPathOutcome> {
                if (!co_await clock.sleep(after, stop)) co_return DirectPathOutcome{};
                co_return outcome;
            });
    }

    std::unique_ptr<ActionLedger> ledger;
    TelemetryStore telemetry{clock, Analytics::Services{std::make_shared<InMemoryUserDefaults>(), nullptr}};
    Orchestrator::AuthorityDecision authority;
    std::unique_ptr<Orchestrator> orchestrator;
    QCoro::Task<> typed;
};

}  // namespace qm::test
