#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Support/FakeModelServer.h"
#include "Voice/Dispatch/ToolBatchFixture.h"

namespace qm::test {

// The gated session with the real text model service against its local fake: each question is
// told apart by what only its prompt holds and gets the answer kept for it.
class CognitionToolBatchFixture : public ToolBatchFixture {
protected:
    CognitionToolBatchFixture() : models(identity) {
        models.models = {QStringLiteral("gemini-2.5-flash")};
        models.handler = [this](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
            if (request.model().isEmpty()) return FakeModelServer::modelList(models.models);
            const QString body = QString::fromUtf8(request.body);
            for (const auto& [marker, answer] : answers)
                if (body.contains(marker)) {
                    if (onQuestion) onQuestion(marker);
                    // None: the question is never answered and runs into its deadline.
                    if (!answer) return std::nullopt;
                    return FakeModelServer::generation(*answer);
                }
            return FakeModelServer::generation(models.answer);
        };
        cognition = std::make_unique<CognitionService>(clock, GenerativeLanguageEndpoint{QUrl(models.baseUrl())},
                                                       CognitionService::OnDeviceResponder{});
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = ToolBatchFixture::services();
        s.cognition = cognition.get();
        s.canvas = &canvas;
        return s;
    }

    void TearDown() override {
        terminals.terminateAll();
        ToolBatchFixture::TearDown();
        models.closeConnections();
        // A question still waiting ends at its deadline before its service goes.
        for (int i = 0; i < 10; ++i) advance(std::chrono::seconds(3));
        cognition.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Whose word rules the gate asks: the test's, which allow every call, or its own.
    enum class WordRules { allowAll, gates };

    // The gate's terminal tools act on the canvas's own cards, in `home`.
    void routeTerminalTools(WordRules rules = WordRules::allowAll) {
        ToolRouter::Services router;
        router.clock = &clock;
        router.canvas = &canvas;
        router.workspaces = &workspaces;
        router.terminals = &terminals;
        router.terminalTasks = [this] { return &registry; };
        router.homeDirectory = home.path();
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        if (rules == WordRules::allowAll)
            gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                                const ToolExecutionContext&) { return std::optional<QString>(); };
        orchestrator = std::make_unique<Orchestrator>(router, gate);
        handle(ToolName::canvasState, ToolResults::succeeded(true, {{QStringLiteral("cards"), 0}}));
    }

    FakeModelServer models;
    std::unique_ptr<CognitionService> cognition;
    // Prompt marker to the answer, first match wins; a question matching none gets `models.answer`.
    QList<std::pair<QString, std::optional<QJsonObject>>> answers;
    // Told of each matched question, by its marker, before it is answered.
    std::function<void(const QString&)> onQuestion;
};

}  // namespace qm::test
