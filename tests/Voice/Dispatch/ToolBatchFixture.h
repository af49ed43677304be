#pragma once

#include <chrono>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Dispatch/GatedVoiceSessionFixture.h"

namespace qm::test {

// The gated session with the world state its answers carry and handlers that may take a while.
class ToolBatchFixture : public GatedVoiceSessionFixture {
protected:
    ToolBatchFixture() {
        handle(ToolName::canvasState, ToolResults::succeeded(true, {{QStringLiteral("cards"), 0}}));
        handle(ToolName::remember, ToolResults::succeeded(true));
        handle(ToolName::playMedia, ToolResults::succeeded(true));
    }

    void handle(ToolName name, QJsonObject result) {
        orchestrator->router().setHandler(
            name, [this, name, result](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
                ran.append(name);
                return slow(result);
            });
    }

    // Answers after `handlerDelay` on the session's clock.
    QCoro::Task<QJsonObject> slow(QJsonObject result) {
        if (handlerDelay > std::chrono::milliseconds::zero()) co_await clock.sleep(handlerDelay);
        co_return result;
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = GatedVoiceSessionFixture::services();
        s.worldState = [this] { return &world; };
        return s;
    }

    void sendCalls(const QJsonArray& calls) {
        server.send(QJsonObject{{QStringLiteral("toolCall"), QJsonObject{{QStringLiteral("functionCalls"), calls}}}});
    }

    static QJsonObject call(const QString& id, const QString& name, const QJsonObject& args) {
        QJsonObject call{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}};
        if (!id.isEmpty()) call.insert(QStringLiteral("id"), id);
        return call;
    }

    QList<QJsonArray> responseFrames() const {
        QList<QJsonArray> frames;
        for (const QJsonObject& frame : server.framesOfLatest())
            if (frame.contains(QStringLiteral("toolResponse")))
                frames.append(frame.value(QStringLiteral("toolResponse"))
                                  .toObject()
                                  .value(QStringLiteral("functionResponses"))
                                  .toArray());
        return frames;
    }

    bool toastShown(const QString& title) const {
        for (const Toast& toast : errors.toasts())
            if (toast.title == title) return true;
        return false;
    }

    QTemporaryDir home;
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    WorldStateStore world{canvas, terminals};
    QList<ToolName> ran;
    std::chrono::milliseconds handlerDelay{0};
};

inline bool anyPrivateKey(const QJsonValue& value) {
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            if (anyPrivateKey(item)) return true;
        return false;
    }
    if (!value.isObject()) return false;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key().startsWith(u'_') || anyPrivateKey(it.value())) return true;
    return false;
}

}  // namespace qm::test
