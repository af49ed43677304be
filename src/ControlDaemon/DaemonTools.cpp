#include "ControlDaemon/DaemonTools.h"

#include <QJsonArray>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::ControlDaemon {

struct DaemonTools::State {
    DesktopServices desktop;
};

DaemonTools::DaemonTools(DesktopServices desktop) : m_state(std::make_unique<State>(State{std::move(desktop)})) {}

DaemonTools::~DaemonTools() = default;

const QStringList& DaemonTools::toolNames() { return DriverToolVocabulary::toolNames(); }

const QStringList& DaemonTools::availableTools() {
    static const QStringList none;
    return none;
}

CallTarget DaemonTools::target(const QString&, const QJsonObject& args) {
    CallTarget target;
    if (const auto pid = DriverToolVocabulary::intValue(args.value(QLatin1String("pid")))) target.pid = *pid;
    return target;
}

QJsonObject DaemonTools::call(const QString& tool, const QJsonObject&) {
    const QString text = QStringLiteral("%1 is not available on this system.").arg(tool);
    return {{"isError", true}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

}  // namespace qm::ControlDaemon
