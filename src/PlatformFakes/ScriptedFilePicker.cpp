#include "PlatformFakes/ScriptedFilePicker.h"

namespace qm {

QCoro::Task<QStringList> ScriptedFilePicker::chooseFiles(FilePickerRequest request, QWindow* host) {
    m_asked.append({std::move(request), host});
    if (m_choices.isEmpty()) co_return QStringList();
    co_return m_choices.takeFirst();
}

}  // namespace qm
