#pragma once

#include <memory>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;

// The model's tool calls: each batch runs on the dispatcher and is answered only while its
// session generation and turn are current. Main thread only; owned by the session.
class VoiceToolCalls : public QObject {
public:
    explicit VoiceToolCalls(VoiceSession& session);
    void beginSession() { m_cancelledToolIDs.clear(); }

    // Live events.
    void handleToolCall(const GeminiLiveEvent::ToolCall& call);
    void dispatch(const QList<GeminiLiveEvent::FunctionCallPayload>& calls, qint64 connectionGeneration);
    static QCoro::Task<> runDispatch(QPointer<VoiceToolCalls> self, QUuid taskID,
                                     QList<GeminiLiveEvent::FunctionCallPayload> calls, qint64 connectionGeneration,
                                     qint64 generation, quint64 epoch, std::stop_token stop);
    bool actionInFlight() const;

private:
    friend class AssistantSpeech;
    friend class TurnRecovery;
    friend class TypedCommands;
    friend class VoiceAnnouncements;
    friend class VoiceSession;
    friend class VoiceTurns;

    VoiceSession& m_session;
    AppState& m_state;
    VoiceSessionServices& m_services;
    QHash<QUuid, std::shared_ptr<DispatchTask>> m_toolDispatchTasks;
    QSet<QString> m_cancelledToolIDs;
};

}  // namespace qm
