#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/Delivery/TerminalPromptDeliveryQueue.h"
#include "Terminal/Sessions/Reading/ShellPromptSignal.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/Reading/TerminalModalChoicePolicy.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"

namespace qm {

class ErrorCenter;
class TerminalAuthoredDraftTracker;

// Takes the prompts the application types into one session: decides whether a
// request may be written now, must wait in the queue or is refused, judges the
// queue's head against the screen, and performs each write under its
// cancellation token. What the screen and the child say is asked of the Target.
// Main thread only.
class TerminalPromptInjector : public QObject {
    Q_OBJECT

public:
    using Item = TerminalPromptDeliveryQueue::Item;
    using Requirement = TerminalInjectionComposerRequirement;

    // The session the prompts go to.
    class Target {
    public:
        virtual ~Target() = default;
        virtual bool isRunning() const = 0;
        virtual TerminalRuntimeState runtimeState() const = 0;
        virtual const std::optional<QString>& attentionMessage() const = 0;
        virtual const QString& title() const = 0;
        // Re-reads the screen into the runtime state, without flushing the queue.
        virtual void refreshReadiness() = 0;
        virtual TerminalComposerState deliveryComposerState() const = 0;
        // The composer verifiably empty, whatever the queue holds.
        virtual bool composerVerifiedEmpty() = 0;
        virtual std::optional<QString> currentVerifiedDraftIdentity(bool allowsPromptCycleDraftInsertion) = 0;
        // The authored identity the screen allows submitting, whatever the queue holds.
        virtual std::optional<QString> submittableAuthoredDraftIdentity() = 0;
        virtual bool promptCycleAwaitingFreshPrompt() const = 0;
        virtual ShellPromptSignal shellPromptSignal() const = 0;
        // A write takes the shell's prompt: the card leaves ready at once.
        virtual void takeShellPrompt() = 0;
        // A submitted prompt reached the agent: its turn and a fresh prompt are awaited.
        virtual void promptSubmitted(const QString& prompt) = 0;
        // A draft inserted while the prompt cycle waited ends that wait.
        virtual void promptCycleDraftInserted() = 0;
        virtual bool acceptsBracketedPaste() const = 0;
        // The agent's own choice on screen, which any typed byte or Return would answer.
        virtual std::optional<TerminalModalChoice> pendingModalChoice() = 0;
        virtual std::expected<void, PseudoTerminalError> sendInput(QByteArrayView bytes) = 0;
        virtual TerminalAuthoredDraftTracker& drafts() = 0;
        virtual void markInjected() = 0;
    };

    // What a caller asks of the composer beyond the prompt itself.
    struct Admission {
        // The caller's model check judged the composer empty.
        bool cognitionConfirmedEmpty = false;
        // Refuse instead of queueing.
        bool rejectIfNotImmediatelyDeliverable = false;
        // False: a live agent is written to at once, without the composer checks.
        bool awaitsReadyComposer = true;
    };

    static constexpr std::chrono::milliseconds deliveryToastDuration{6000};

    TerminalPromptInjector(AgentKind agent, Clock& clock, ErrorCenter* errors, Target& target,
                           QObject* parent = nullptr);

    const TerminalPromptDeliveryQueue& queue() const { return m_queue; }
    TerminalPromptDeliveryQueue& queue() { return m_queue; }

    // Accepts `item` (its prompt already normalized) for a running child: writes it
    // now, queues it, or ends its ticket refused.
    void accept(Item item, Admission admission);
    // Fails every pending prompt with `reason`; prompts nobody awaits are shown as a toast.
    void failPending(const TerminalDeliveryError& reason);

Q_SIGNALS:
    // A prompt was queued, or a delivery finished and the queue may move.
    void deliveryChanged();

private:
    TerminalPromptDeliveryQueue::HeadVerdict judgeHead(const Item& head);
    void perform(const Item& item, std::uint64_t generation);
    // The Return of a submit whose prompt was written `returnAfterPasteGap` before.
    void sendPendingReturn(const Item& item, std::uint64_t generation);
    void settle(const Item& item, std::uint64_t generation,
                const std::optional<std::expected<void, TerminalDeliveryError>>& written, qsizetype bytes);
    std::expected<void, TerminalDeliveryError> writeStep(const Item& item, const QString& normalized,
                                                         const QString& bytes, bool hasPromptText);
    // The prompt of a submit whose Return follows on its own.
    std::expected<void, TerminalDeliveryError> writePaste(const Item& item, const QString& bytes);
    bool composerStillMatches(const Item& item);
    // The refusal while the agent holds up a choice of its own; none for the shell.
    std::optional<TerminalDeliveryError> choiceHeldUp();
    bool isLive() const;
    void postWarning(const QString& title, const QString& message);

    const AgentKind m_agent;
    Clock& m_clock;
    ErrorCenter* const m_errors;
    Target& m_target;
    TerminalPromptDeliveryQueue m_queue;
};

}  // namespace qm
