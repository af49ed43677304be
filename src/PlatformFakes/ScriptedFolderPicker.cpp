#include "PlatformFakes/ScriptedFolderPicker.h"

namespace qm {

QCoro::Task<std::optional<QString>> ScriptedFolderPicker::chooseFolder() {
    ++m_requests;
    if (m_choices.isEmpty()) co_return std::nullopt;
    co_return m_choices.takeFirst();
}

}  // namespace qm
