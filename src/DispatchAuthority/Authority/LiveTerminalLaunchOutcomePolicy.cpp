#include "DispatchAuthority/Authority/LiveTerminalLaunchOutcomePolicy.h"

#include <QString>

#include "Core/Tools/ToolName.h"

namespace qm::LiveTerminalLaunchOutcomePolicy {

LiveTerminalLaunchOutcomeNotice notice(const QString& toolName, const std::optional<QString>& status,
                                       std::optional<bool> verified, bool effectCommitted,
                                       std::optional<qint64> openedCount, bool hasError) {
    using N = LiveTerminalLaunchOutcomeNotice;
    const auto tool = qm::toolName(toolName);
    const bool isCreate = tool == ToolName::createTerminal;
    if (!tool || !toolRow(*tool).has(ToolTrait::terminalLaunch)) return N::none;
    const QString s = status.value_or(QString()).toLower();
    if (s == u"needs_install") return N::needsInstall;
    if (s == u"partial" || (effectCommitted && (hasError || s == u"cancelled"))) return N::partial;
    if (s == u"cancelled") return N::cancelled;
    if (hasError || s == u"failed" || s == u"denied") return N::failed;
    if (s == u"succeeded" && verified) {
        if (!*verified) return N::uncertain;
        if (isCreate) return N::created;
        return openedCount && *openedCount != 0 ? N::suiteReady : N::alreadyOpen;
    }
    if (s != u"succeeded" && verified == false) return N::uncertain;
    if (s == u"pending" || s == u"uncertain") return N::uncertain;
    return N::none;
}

}  // namespace qm::LiveTerminalLaunchOutcomePolicy
