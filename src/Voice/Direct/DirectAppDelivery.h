#pragma once

#include <QObject>
#include <QString>

#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Direct/DirectAppDeliverySession.h"
#include "Voice/Dispatch/OwnedComputerUseSteps.h"

namespace qm {

// The local fast path of a request about another application: type or paste the user's
// words into it, press its controls, or hand a multi-step task in it to the session's own
// computer use. It starts from the user's final words, asks the text model one question,
// and acts only when those words, the exactly named application and the session's
// authority agree; otherwise it stands down and the voice model's own call handles the
// request. Its task, claim and epochs live in the session's `DirectLocalPaths`.
// Main thread only; owned by the session.
class DirectAppDelivery final : public QObject {
public:
    DirectAppDelivery(DirectActionHost& host, DirectAppDeliverySession& session, OwnedComputerUseSteps& workflow);

    // A final local utterance: starts at most one task for its turn.
    void maybeStart(const QString& utterance);

private:
    DirectActionHost& m_host;
    DirectAppDeliverySession& m_session;
    OwnedComputerUseSteps& m_workflow;
};

}  // namespace qm
