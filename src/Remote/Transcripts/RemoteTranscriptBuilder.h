#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "Remote/History/RemoteHistoryMirror.h"
#include "Remote/Transcripts/RemoteScreenRenderer.h"
#include "RemoteKit/Protocol/RemoteSession.h"
#include "RemoteKit/Protocol/RemoteTranscript.h"

namespace qm {

class AgentChatManager;
class CanvasStore;
class Clock;
class TerminalManager;
class TerminalSession;
struct AgentChatTranscript;
struct AgentPermissionRequest;

// Whether a phone understands rows that carry only the appended end of their text.
enum class RemoteAppending { wholeRows, appendText };

// One card as the phone shows it (a chat, or a screen), and the smaller delta between two
// builds of it. Owns the screen renderer. Main thread; the static members are pure.
class RemoteTranscriptBuilder {
public:
    struct Sources {
        TerminalManager& terminals;
        AgentChatManager& chats;
        CanvasStore& canvas;
        Clock& clock;
        // The history mirror's answer for a terminal card shown as a chat.
        std::function<RemoteHistoryMirror::State(const TerminalSession&)> historyState;
    };

    explicit RemoteTranscriptBuilder(Sources sources);

    // None when no terminal session has that identifier.
    std::optional<RemoteTranscript> makeTranscript(const QUuid& id, std::optional<RemotePresentation> view);

    static QList<RemoteTranscriptItem> items(const AgentChatTranscript& transcript);
    // What to send after `previous` was last sent; none when nothing changed.
    static std::optional<RemoteTranscript> delta(const std::optional<RemoteTranscript>& previous,
                                                 const RemoteTranscript& next, RemoteAppending appending);
    static std::optional<QString> statusLine(const AgentChatTranscript& transcript, RemoteSessionState state);
    static std::optional<QString> permissionDetail(const AgentPermissionRequest& request,
                                                   const AgentChatTranscript& transcript);
    static std::optional<QString> firstRequest(const AgentChatTranscript& transcript);

    RemoteScreenRenderer& screens() { return m_screens; }

private:
    Sources m_sources;
    RemoteScreenRenderer m_screens;
};

}  // namespace qm
