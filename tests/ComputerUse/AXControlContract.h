#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QString>

#include "ComputerUse/Accessibility/AXControl.h"

namespace qm::test {

// One desktop the same reading, pressing and typing cases run on: the "Accessible
// Widgets" window (a line edit "Name", a multi-line "Notes", a password field
// "Password", buttons "Apply" and a disabled "Reset", a label "Applied N" that a press
// of Apply counts up, and a menu bar "File" with "Open" and "Close Window") in front.
class ContractDesktop {
public:
    virtual ~ContractDesktop() = default;

    // False, with the reason in `skipReason`, when this machine cannot run it.
    virtual bool start() = 0;
    virtual QString skipReason() const { return {}; }
    virtual DesktopServices services() = 0;
    virtual qint64 pid() const = 0;
    // Moves the keyboard focus into the control with that title, as the user would.
    virtual void focusControl(const QString& title) = 0;
    // The control's text as the application holds it.
    virtual QString textOf(const QString& title) = 0;
    // Waits as the desktop needs; simulated time needs none.
    virtual std::function<void(std::chrono::milliseconds)> sleeper() { return {}; }
};

}  // namespace qm::test
