#pragma once

#include <QObject>
#include <QString>

#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Live/GeminiLiveEvent.h"

namespace qm {

// The local fast paths of the user's final words: for every final utterance the session
// tries, in order, voice deactivation, the numbered link, the workspace switch, the delivery
// into an application and the terminal prompt. Each path decides alone whether the words
// concern it and starts at most one task per turn, held in the session's slots, which the
// tool dispatch awaits when the model's call for the same request arrives.
// Main thread only; owned by the session.
class DirectLocalActions : public QObject {
public:
    explicit DirectLocalActions(DirectActionHost& host);

    // A final local utterance that was no explicit stop command.
    void route(const QString& utterance);

    // The model's reply of the turn is silenced by a local answer: a family's suppression
    // epoch or a live claim of the prompt, page-fill or application path.
    bool suppressesModelReply() const;
    // A silenced reply of the turn ended: the session's own computer-use task of the turn
    // takes its next step, unless a tool batch still runs.
    void continueOwnedComputerUse();
    // Holds the model's content batch back while the prompt path decides; true when taken.
    bool quarantine(const GeminiLiveEvent::ServerContent& batch);
    // The held batches go through the session's content handling again.
    std::function<void(const GeminiLiveEvent::ServerContent&)> replay;
    // The delivery into a named application; none tries nothing.
    std::function<void(const QString&)> appDelivery;

    void maybeStartDirectVoiceDeactivation(const QString& utterance);
    void maybeStartDirectBrowserLinkSelection(const QString& utterance);
    void maybeStartDirectWorkspaceSwitch(const QString& utterance);
    void maybeStartDirectTerminalPrompt(const QString& utterance);

private:
    void replayQuarantine(quint64 epoch);

    DirectActionHost& m_host;
};

}  // namespace qm
