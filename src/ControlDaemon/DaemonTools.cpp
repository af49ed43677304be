#include "ControlDaemon/DaemonTools.h"

#include <vector>

#include "ControlDaemon/ToolContext.h"
#include "ControlDaemon/ToolResults.h"
#include "ControlDaemon/ToolTargets.h"
#include "DispatchAuthority/Driver/CuaDaemonToolNames.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::ControlDaemon {
namespace {

// How a tool is held to the protected applications before it runs.
enum class Reach {
    targeted,  // reads or acts on the process its arguments name: refused for a protected one
    desktop,   // the desktop as a whole or no app at all; filters what it shows itself
    named,     // starts the app it names: refused for a protected one
};

// How a tool may be delivered: input waits for the target in front, so it cannot go in the background.
enum class Delivery { any, foregroundOnly };

struct ToolEntry {
    QString name;
    ToolRun run;
    Reach reach;
    Delivery delivery;
};

// The daemon's tools: its wire vocabulary, dispatched by name from this one table.
const std::vector<ToolEntry>& toolTable() {
    using enum Reach;
    using enum Delivery;
    static const std::vector<ToolEntry> table{
        {"list_windows", WindowTools::listWindows, desktop, any},
        {"get_window_state", WindowTools::getWindowState, targeted, any},
        {"click", EffectTools::click, targeted, foregroundOnly},
        {"double_click", EffectTools::doubleClick, targeted, foregroundOnly},
        {"right_click", EffectTools::rightClick, targeted, foregroundOnly},
        {"drag", EffectTools::drag, targeted, foregroundOnly},
        {"move_cursor", EffectTools::moveCursor, targeted, foregroundOnly},
        {"scroll", EffectTools::scroll, targeted, foregroundOnly},
        {CuaDaemonToolNames::typeText, EffectTools::typeText, targeted, foregroundOnly},
        {"press_key", EffectTools::pressKey, targeted, foregroundOnly},
        {"hotkey", EffectTools::hotkey, targeted, foregroundOnly},
        {"set_value", EffectTools::setValue, targeted, foregroundOnly},
        {"invoke_menu", EffectTools::invokeMenu, targeted, foregroundOnly},
        {"list_apps", DesktopTools::listApps, desktop, any},
        {"get_desktop_state", DesktopTools::getDesktopState, desktop, any},
        {"launch_app", DesktopTools::launchApp, named, any},
        {"kill_app", DesktopTools::killApp, targeted, any},
        {"bring_to_front", DesktopTools::bringToFront, targeted, any},
        {"clipboard_read", DesktopTools::clipboardRead, desktop, any},
        {"clipboard_write", DesktopTools::clipboardWrite, desktop, any},
        {"get_screen_size", DesktopTools::getScreenSize, desktop, any},
        {"get_cursor_position", DesktopTools::getCursorPosition, desktop, any},
        {"get_config", DesktopTools::getConfig, desktop, any},
        {"check_permissions", DesktopTools::checkPermissions, desktop, any},
    };
    return table;
}

const ToolEntry* entryFor(const QString& tool) {
    for (const ToolEntry& entry : toolTable())
        if (entry.name == tool) return &entry;
    return nullptr;
}

// Argument keys naming files a call writes.
const QStringList& writtenFileKeys() {
    static const QStringList keys{"screenshot_out_file", "out_file", "output_file"};
    return keys;
}

QString namedApplication(const QJsonObject& args) {
    for (const char* key : {"bundle_id", "app", "name"}) {
        const QString value = args.value(QLatin1String(key)).toString().trimmed();
        if (!value.isEmpty()) return value;
    }
    return {};
}

}  // namespace

struct DaemonTools::State : ToolContext {};

DaemonTools::DaemonTools(DesktopServices desktop) : m_state(std::make_unique<State>()) {
    m_state->desktop = std::move(desktop);
}

DaemonTools::~DaemonTools() = default;

const QStringList& DaemonTools::toolNames() { return DriverToolVocabulary::toolNames(); }

const QStringList& DaemonTools::availableTools() {
    static const QStringList available = [] {
        QStringList names;
        for (const QString& name : toolNames())
            if (entryFor(name)) names.append(name);
        return names;
    }();
    return available;
}

CallTarget DaemonTools::target(const QString& tool, const QJsonObject& args) {
    CallTarget target;
    // A zoom captures part of the screen whatever it shows, offered here or not.
    target.wholeDisplay = tool == u"get_desktop_state" || tool == u"zoom";
    const ToolEntry* entry = entryFor(tool);
    if (entry == nullptr) return target;
    if (entry->reach == Reach::named) {
        if (const QString named = namedApplication(args); !named.isEmpty()) target.namedApplication = named;
    } else if (entry->reach == Reach::targeted) {
        target.pid = ToolTargets::processOf(*m_state, args);
    } else if (const auto pid = ToolResults::integer(args, "pid")) {
        // A desktop listing narrowed to one process reads only that app.
        target.pid = *pid;
    }
    if (target.pid) {
        if (const auto application = ToolTargets::applicationOf(*m_state, *target.pid);
            application && !application->id.isEmpty())
            target.applicationId = application->id;
    }
    for (const QString& key : writtenFileKeys()) {
        const QString path = args.value(key).toString();
        if (!path.isEmpty()) target.writtenFiles.append(path);
    }
    return target;
}

QJsonObject DaemonTools::call(const QString& tool, const QJsonObject& args) {
    const ToolEntry* entry = entryFor(tool);
    if (entry == nullptr) return ToolResults::error(QStringLiteral("%1 is not available on this system.").arg(tool));
    if (entry->delivery == Delivery::foregroundOnly && args.value("delivery_mode").toString() == u"background")
        return ToolResults::backgroundRefusal(tool);
    if (entry->reach == Reach::targeted) {
        for (const qint64 pid : ToolTargets::processesNamed(*m_state, args))
            if (pid > 0 && ToolTargets::isProtectedProcess(*m_state, pid)) return ToolTargets::protectedRefusal();
    } else if (entry->reach == Reach::named) {
        const QString named = namedApplication(args);
        if (!named.isEmpty() && ToolTargets::isProtectedApplicationNamed(*m_state, named))
            return ToolTargets::protectedRefusal();
    }
    return entry->run(*m_state, args);
}

}  // namespace qm::ControlDaemon
