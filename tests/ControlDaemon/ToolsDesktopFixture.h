#pragma once

// A simulated desktop for the daemon's tools: an editor with a button, a text field and a
// password field, a terminal, a password prompt without a desktop entry, and Quillmere.
#include <memory>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "ControlDaemon/DaemonTools.h"
#include "PlatformFakes/InMemoryClipboard.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {

inline SimulatedApplication toolsEditor() {
    SimulatedElement window{.role = "AXWindow", .title = "Notes", .frame = QRect(100, 100, 400, 300)};
    window.children.push_back(
        {.role = "AXButton", .title = "Save", .identifier = "save", .frame = QRect(110, 110, 60, 20)});
    window.children.push_back({.role = "AXTextField",
                               .title = "Name",
                               .identifier = "name",
                               .value = "Ada",
                               .valueSettable = true,
                               .editable = true,
                               .frame = QRect(110, 140, 200, 20)});
    window.children.push_back({.role = "AXSecureTextField",
                               .title = "Password",
                               .identifier = "password",
                               .value = "hunter2",
                               .valueSettable = true,
                               .secure = true,
                               .editable = true,
                               .frame = QRect(110, 170, 200, 20)});
    return {.id = "org.example.Notes",
            .name = "Notes",
            .executable = "notes",
            .running = true,
            .windows = {{.title = "Notes", .frame = QRect(100, 100, 400, 300), .content = window}}};
}

inline SimulatedApplication toolsApp(QString id, QString name, QString executable, QStringList categories,
                                     QRect frame) {
    SimulatedElement window{.role = "AXWindow", .title = name + " secret", .frame = frame};
    window.children.push_back({.role = "AXStaticText", .title = "token=abc", .frame = frame.adjusted(5, 5, -5, -5)});
    return {.id = std::move(id),
            .name = name,
            .executable = std::move(executable),
            .categories = std::move(categories),
            .running = true,
            .windows = {{.title = name + " secret", .frame = frame, .content = window}}};
}

class ToolsDesktop {
public:
    ToolsDesktop() {
        desktop->setDisplays({{"main", QRect(0, 0, 1280, 800), 1.0, true}});
        desktop->install(
            toolsApp("kitty", "Kitty", "kitty", {"System", "TerminalEmulator"}, QRect(600, 100, 300, 200)));
        desktop->install(toolsApp("", "Prompt", "/usr/bin/pinentry-gnome3", {}, QRect(600, 400, 200, 100)));
        desktop->install(toolsApp("com.quillmere.app", "Quillmere", "quillmere", {}, QRect(900, 400, 200, 100)));
        // Last installed, so its window is in front.
        desktop->install(toolsEditor());
        DesktopServices services = SimulatedDesktop::services(desktop);
        services.clipboard = clipboard;
        tools = std::make_unique<ControlDaemon::DaemonTools>(services);
    }

    qint64 pid(const QString& id) const { return desktop->pidOf(id); }
    // The id of the process's first listed window.
    qint64 windowOf(qint64 pid) const {
        const QList<DesktopWindow> windows = desktop->windows().value();
        for (const DesktopWindow& window : windows)
            if (window.ownerPid == pid) return qint64(window.id);
        return 0;
    }
    QJsonObject call(const QString& tool, const QJsonObject& args) { return tools->call(tool, args); }
    QJsonObject structured(const QString& tool, const QJsonObject& args) {
        return call(tool, args).value("structuredContent").toObject();
    }
    QJsonObject readEditor() {
        const qint64 editor = pid("org.example.Notes");
        return structured("get_window_state", {{"pid", editor}, {"window_id", windowOf(editor)}});
    }
    // The token of the element labelled so in the read.
    static QString token(const QJsonObject& state, const QString& label) {
        for (const QJsonValue& element : state.value("elements").toArray())
            if (element["label"].toString() == label) return element["element_token"].toString();
        return {};
    }

    QTemporaryDir captures;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(captures.path());
    std::shared_ptr<InMemoryClipboard> clipboard = std::make_shared<InMemoryClipboard>();
    std::unique_ptr<ControlDaemon::DaemonTools> tools;
};

inline QString refusalCode(const QJsonObject& result) {
    return result.value("structuredContent")["refusal"]["code"].toString();
}

inline QString resultText(const QJsonObject& result) {
    return result.value("content").toArray().first()["text"].toString();
}

}  // namespace qm::test
