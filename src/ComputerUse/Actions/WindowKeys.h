#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QStringList>

#include "ComputerUse/Actions/ActionServices.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

namespace qm::ComputerControl {

// One ordinary key chord pressed in the window of the latest snapshot (optionally aimed
// at one bound control), or one item of the application's menus invoked by its bound
// path; each checked afterwards by reading the window again. Chords that quit or close
// are asked about by the gate before they get here. Main thread.
class WindowKeys {
public:
    explicit WindowKeys(ActionServices services);

    QCoro::Task<QJsonObject> pressBoundKeys(QJsonObject args, ComputerControlEffectContext effect);
    QCoro::Task<QJsonObject> invokeBoundMenu(QJsonObject args, QStringList path, ComputerControlEffectContext effect);

    // The chord's modifiers in the daemon's words and order: "cmd", "ctrl", "option",
    // "shift", "fn". The primary modifier (Ctrl here, spelled Cmd or Ctrl) is "cmd".
    static QStringList wireModifiers(const ComputerControlPolicy::CanonicalShortcut& chord);

private:
    ActionServices m_services;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
