#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/MakerService.h"
#include "Core/Stores/TelemetryStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::test {

// A real ledger in a fresh folder, real telemetry, a manual clock, and a confirmation
// queue whose route is a counting handler answering `handlerResult`.
class ConfirmationFixture : public ::testing::Test {
protected:
    struct RoutedCall {
        QString name;
        QJsonObject args;
        ToolExecutionContext context;
        EffectCancellationTokenPtr token;
    };

    ConfirmationFixture() {
        telemetryDefaults->set(QLatin1String(MakerService::kOptOutKey), false);
        telemetry = std::make_unique<TelemetryStore>(clock, Analytics::Services{telemetryDefaults, nullptr});
        QObject::connect(telemetry.get(), &TelemetryStore::resultRecorded,
                         [this](const QJsonObject& result) { recorded.append(result); });
        openLedger();
        VoiceConfirmationQueue::Services services;
        services.clock = &clock;
        services.actionLedger = [this] { return ledger.get(); };
        services.telemetry = telemetry.get();
        services.route = [this](ToolName name, QJsonObject args, GateBindings bindings, ToolExecutionContext context,
                                EffectCancellationTokenPtr token) {
            GateBindingsJson::writeAll(args, bindings);
            routed.append({wireName(name), args, context, token});
            if (duringRun) duringRun();
            return answer(handlerResult);
        };
        queue = std::make_unique<VoiceConfirmationQueue>(services);
    }

    static QCoro::Task<QJsonObject> answer(QJsonObject result) { co_return result; }

    void openLedger() {
        ledger.reset();
        auto opened = ActionLedger::open(root.filePath("action-ledger.json"), {}, clock);
        ASSERT_TRUE(opened.has_value()) << describe(opened.error()).toStdString();
        ledger = std::move(*opened);
    }

    QByteArray ledgerFile() const {
        QFile file(root.filePath("action-ledger.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A call's entry, moved to `state` along the ledger's allowed path.
    ActionLedgerKey entryIn(ActionLedgerState state, const QString& callID = QStringLiteral("call-1"),
                            const QString& tool = QStringLiteral("set_clipboard")) {
        const auto begun = ledger->begin("conversation-1", callID, tool, QJsonObject{{"text", callID}});
        EXPECT_TRUE(begun.has_value());
        const ActionLedgerKey key = begun->entry.key;
        using S = ActionLedgerState;
        QList<S> path;
        switch (state) {
        case S::planned: break;
        case S::awaitingConsent: path = {S::awaitingConsent}; break;
        case S::executing: path = {S::executing}; break;
        case S::committed: path = {S::executing, S::committed}; break;
        case S::verifying: path = {S::executing, S::committed, S::verifying}; break;
        case S::succeeded: path = {S::executing, S::committed, S::verifying, S::succeeded}; break;
        case S::failed: path = {S::executing, S::failed}; break;
        case S::denied: path = {S::awaitingConsent, S::denied}; break;
        case S::uncertain: path = {S::executing, S::uncertain}; break;
        case S::cancelled: path = {S::cancelled}; break;
        }
        for (const S step : path) EXPECT_TRUE(ledger->transition(key, step).has_value());
        return key;
    }

    ActionLedgerState stateOf(const ActionLedgerKey& key) {
        const auto found = ledger->lookupByCallIdentity(key.conversationID, key.callID, QStringLiteral("set_clipboard"),
                                                        QJsonObject{{"text", key.callID}});
        EXPECT_TRUE(found.has_value() && found->has_value());
        return found && *found ? (*found)->entry.state : ActionLedgerState::planned;
    }

    // A final, complete context of the voice model's plan in turn `epoch`, on the user's
    // `words` of that turn.
    static ToolExecutionContext voiceContext(quint64 epoch, const QString& callID = QStringLiteral("call-1"),
                                             const QString& conversation = QStringLiteral("conversation-1"),
                                             int generation = 1, const QString& words = QStringLiteral("yes")) {
        ToolExecutionContext context;
        context.userIntent = words;
        context.authorityIsFinal = true;
        context.conversationID = conversation;
        context.callID = callID;
        context.sessionGeneration = generation;
        context.userIntentEpoch = epoch;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        return context;
    }

    QTemporaryDir root;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> telemetryDefaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<TelemetryStore> telemetry;
    QList<QJsonObject> recorded;
    std::unique_ptr<ActionLedger> ledger;
    QJsonObject handlerResult{{"status", "succeeded"}, {"verified", true}};
    QList<RoutedCall> routed;
    std::function<void()> duringRun;  // inside the handler, before it answers
    std::unique_ptr<VoiceConfirmationQueue> queue;
};

}  // namespace qm::test
