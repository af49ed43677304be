#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

// The editor found again in a fresh read of its window, holding the value that proves the
// typing; the snapshot is fresh and never becomes the driver's current one.
struct VerifiedTypeBinding {
    ControlSnapshot snapshot;
    Control control;
};

// Proof that text typed into another application's editor arrived, read back from the
// window itself, and the draft a submission set aside typed back once the submission
// visibly happened. Neither changes driver state; neither throws. Main thread.
class TypedTextProof {
public:
    explicit TypedTextProof(ActionServices services);

    // Reads the window up to 3 times (5 for Chrome), 80 ms apart, and re-binds the editor
    // typed into: by element index and role, else by role and title. `expectedValue` is the
    // whole value the editor must hold; without one the text must replace the value
    // (`replacing`) or be inserted once into `control.value`.
    QCoro::Task<std::optional<VerifiedTypeBinding>> verifiedPostTypeBinding(ControlSnapshot snapshot, Control control,
                                                                            QString text, bool replacing,
                                                                            std::optional<QString> expectedValue,
                                                                            ComputerControlEffectContext effect);
    // Types the draft into the one empty editor of `control`'s role and title and proves
    // it; false when anything stands in the way (nothing typed, or unproven).
    QCoro::Task<bool> restoreSetAsideDraft(QString draft, ControlSnapshot snapshot, Control control,
                                           ComputerControlEffectContext effect);

private:
    ActionServices m_services;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
