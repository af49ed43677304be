#pragma once

#include <memory>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class TurnRecovery;
class VoiceTurns;
struct VoiceTurn;

// The model's tool calls: each batch runs on the dispatcher and is answered only while its
// session generation and turn are current. Main thread only; owned by the session.
class VoiceToolCalls : public QObject {
public:
    // What tool calls need from the session that owns them.
    class Host {
    public:
        virtual bool isActive() const = 0;
        virtual bool privacyPurgeInProgress() const = 0;
        virtual qint64 sessionGeneration() const = 0;
        virtual VoiceTurn& turn() = 0;
        virtual const QString& toolConversationID() const = 0;
        virtual GeminiLiveClient& client() const = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual void toolTasksChanged() = 0;
        // A tool result the typed conversation shows or waits on.
        virtual void recordTypedToolResult(const QJsonObject& result, quint64 epoch, qint64 generation) = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts a tool call quiets while it runs.
    struct Parts {
        TurnRecovery& recovery;
        AssistantSpeech& speech;
        AssistantCaption& caption;
        VoiceTurns& turns;
    };

    VoiceToolCalls(Host& host, AppState& state, VoiceSessionServices& services, Parts parts);
    void beginSession() { m_cancelledToolIDs.clear(); }

    // Live events.
    void handleToolCall(const GeminiLiveEvent::ToolCall& call);
    void dispatch(const QList<GeminiLiveEvent::FunctionCallPayload>& calls, qint64 connectionGeneration);
    static QCoro::Task<> runDispatch(QPointer<VoiceToolCalls> self, QUuid taskID,
                                     QList<GeminiLiveEvent::FunctionCallPayload> calls, qint64 connectionGeneration,
                                     qint64 generation, quint64 epoch, std::stop_token stop);
    // A confirmation request raised on words that were not final yet waits up to 2 s for
    // them, so the model hears the question in its final form; answers the form to send.
    static QCoro::Task<QJsonObject> holdProvisionalConfirmationUntilFinal(QPointer<VoiceToolCalls> self,
                                                                          QJsonObject result, quint64 authorityEpoch,
                                                                          qint64 generation,
                                                                          qint64 connectionGeneration,
                                                                          std::stop_token stop);
    bool actionInFlight() const;
    bool hasDispatchTasks() const { return !m_toolDispatchTasks.isEmpty(); }
    // Stops every dispatch and withdraws its delivery; true when there were any.
    bool cancelAll();
    // Stops every dispatch without withdrawing what is already being delivered.
    void stopAll();
    void ignoreResultsFor(const QStringList& ids);

private:
    Host& m_host;
    Parts m_parts;
    AppState& m_state;
    VoiceSessionServices& m_services;
    QHash<QUuid, std::shared_ptr<DispatchTask>> m_toolDispatchTasks;
    QSet<QString> m_cancelledToolIDs;
};

}  // namespace qm
