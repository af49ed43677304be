#include "PlatformFakes/ScriptedFileSaver.h"

namespace qm {

QCoro::Task<std::optional<QString>> ScriptedFileSaver::chooseSaveFile(FileSaverRequest request, QWindow* host) {
    m_asked.append({std::move(request), host});
    if (m_answers.isEmpty()) co_return std::nullopt;
    co_return m_answers.takeFirst();
}

}  // namespace qm
