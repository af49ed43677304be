#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class AXControl;
class ComputerUseDriver;

// Binds a screen or typing effect to the exact control, sequence, window or text field the
// user and the model saw, before the effect runs: through the Accessibility listing first,
// else the computer-control driver's snapshot. It never presses or types itself. Holds the
// one screen frame that may authorise one shell command. Main thread; the Accessibility
// queries run on a worker thread.
class ScreenTargetBinder {
public:
    struct Services {
        // None binds nothing through Accessibility.
        std::shared_ptr<AXControl> accessibility;
        ComputerUseDriver* driver = nullptr;
        std::function<bool()> computerControlEnabled;
        std::function<bool()> accessibilityTrusted;
    };

    // The screen frame the look-at-screen tool handed to the voice model.
    struct CommandObservation {
        QString token;
        QString conversationID;
        int sessionGeneration = 0;
        std::uint64_t userIntentEpoch = 0;
    };

    struct SequenceBinding {
        std::optional<BoundScreenControl> binding;
        // Empty when bound.
        QString failureCode;
    };

    explicit ScreenTargetBinder(Services services);

    // "click_element": the numbered element of the listing behind "snapshot_token".
    QCoro::Task<std::optional<BoundScreenControl>> bindScreenElementTarget(QJsonObject args,
                                                                           std::optional<ToolExecutionContext> context);
    struct ControlBinding {
        BoundScreenControl control;
        // The task the driver's listing was made in; none for a listing of our own reading.
        BoundComputerControlTask task;
    };
    // The same with the listing's task, which the handler checks the snapshot against again:
    // without it a press on a listing made in a task is refused as stale.
    QCoro::Task<std::optional<ControlBinding>> bindScreenElementTargetInTask(
        QJsonObject args, std::optional<ToolExecutionContext> context);
    // "click_element_sequence": 1 to 8 numbered controls of one driver snapshot.
    QCoro::Task<SequenceBinding> bindScreenElementSequenceTarget(QJsonObject args,
                                                                 std::optional<ToolExecutionContext> context);
    // "scroll_screen_elements", and "press_keys" without a numbered control: the listed
    // window, with the task its listing was made in (the handler checks the snapshot
    // against that task again).
    struct WindowBinding {
        BoundScreenControl control;
        BoundComputerControlTask task;
    };
    QCoro::Task<std::optional<WindowBinding>> bindComputerControlWindow(QJsonObject args,
                                                                        std::optional<ToolExecutionContext> context);
    // "type_text": a driver control asked for by number, else the focused field of the
    // frontmost application, else its one eligible editor. A driver control that binds
    // comes back as the screen control, with its typing keys as the typing target.
    struct TypingBinding {
        BoundScreenControl control;
        BoundTypingTarget typing;
    };
    QCoro::Task<std::optional<TypingBinding>> bindTypingTarget(QJsonObject args,
                                                               std::optional<ToolExecutionContext> context);

    // Whether the held screen frame authorises this one command of the same turn; it is
    // used up when it does.
    bool consumeScreenCommandAuthorityIfBound(const QJsonObject& args, const ToolExecutionContext& context);
    void setScreenCommandObservation(std::optional<CommandObservation> observation);
    const std::optional<CommandObservation>& screenCommandObservation() const { return m_observation; }

private:
    static bool enabled(const Services& services);
    bool computerControlEnabled() const;

    Services m_services;
    std::optional<CommandObservation> m_observation;
};

}  // namespace qm
