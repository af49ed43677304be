#pragma once

#include <optional>

#include <QUuid>
#include <QVariant>

#include "UI/Cards/AgentRestartRequest.h"

namespace qm {

// The one restart question a chat card's strip or composer may have open, as
// `AgentRestartConfirmation.qml` shows it. The view dismisses the question as it closes
// and only then confirms, so the request answered is the copy taken when it was asked.
// Main thread only.
class AgentRestartQuestion {
public:
    // What a question's message ends with while the agent named `name` is at work, its
    // leading space included.
    static QString busySuffix(const QString& name);

    // Asks `request`, replacing any question still open.
    void ask(AgentRestartRequest request);
    const std::optional<AgentRestartRequest>& pending() const { return m_pending; }
    // "id" (text), "title", "message", "confirmLabel", "isDestructive"; null while none
    // is asked.
    QVariant viewValue() const;
    // The question went away, whichever button closed it.
    void dismiss();
    // Runs the asked request's `perform` once, when `id` is the one asked last; false
    // otherwise (a stale or repeated answer).
    bool confirm(const QString& id);

private:
    std::optional<AgentRestartRequest> m_pending;
    // The request last shown, kept past its dismissal until it is confirmed or replaced.
    std::optional<AgentRestartRequest> m_presented;
};

}  // namespace qm
