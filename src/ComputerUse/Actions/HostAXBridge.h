#pragma once

#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

// How an in-process press or pointer click ended: nothing sent, everything done, or a
// prefix done and the rest unknown (never to be repeated).
struct HostAXSemanticExecutionResult {
    enum class Kind { completed, rejectedBeforeEffect, uncertain };

    Kind kind = Kind::rejectedBeforeEffect;
    // The titles whose activation was delivered, in order.
    QStringList pressed;
    // The title at hand when an uncertain run stopped.
    QString attempted;
    QString reason;
    double durationMilliseconds = 0;

    static HostAXSemanticExecutionResult completed(QStringList pressed, double milliseconds) {
        return {Kind::completed, std::move(pressed), {}, {}, milliseconds};
    }
    static HostAXSemanticExecutionResult rejected(QString reason, double milliseconds) {
        return {Kind::rejectedBeforeEffect, {}, {}, std::move(reason), milliseconds};
    }
    static HostAXSemanticExecutionResult uncertain(QStringList pressed, QString attempted, QString reason,
                                                   double milliseconds) {
        return {Kind::uncertain, std::move(pressed), std::move(attempted), std::move(reason), milliseconds};
    }
};

// A selection in an editor's value, in UTF-16 code units.
struct SelectedTextRange {
    qint64 location = 0;
    qint64 length = 0;

    bool operator==(const SelectedTextRange&) const = default;
};

// The in-process Accessibility operations the actions call from the main thread: each
// finds the bound control again in the live tree of the snapshot's window by its
// identity, runs off the main thread and resumes here. A cancelled call starts nothing.
// Virtual so that tests can script the answers.
class HostAXBridge {
public:
    virtual ~HostAXBridge();

    // Presses the controls in order ("AXPress"), settling after each.
    virtual QCoro::Task<HostAXSemanticExecutionResult> hostAXPressSequence(ControlSnapshot snapshot,
                                                                           std::vector<Control> controls,
                                                                           ComputerControlEffectContext effect) = 0;
    // One hit-tested left click at the centre of the control; completed or rejected only.
    virtual QCoro::Task<HostAXSemanticExecutionResult> hostPointerClick(ControlSnapshot snapshot, Control control,
                                                                        ComputerControlEffectContext effect) = 0;
    // The editor's selection, or none when anything is missing or ambiguous.
    virtual QCoro::Task<std::optional<SelectedTextRange>> selectedTextRange(ControlSnapshot snapshot,
                                                                            Control control) = 0;
};

}  // namespace qm::ComputerControl
