#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "Platform/AccessibilityClient.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm {
class SimulatedDesktop;
}

namespace qm::test {

// One request line a fake control daemon received.
struct FakeCuaRequest {
    QString method;  // "call" or "metadata"; empty when the line was no JSON object
    QString name;    // the tool of a "call"
    QJsonObject args;
    QByteArray line;  // as received, without its line feed
};

// The application the listing tests, the application run and the benchmark read through the daemon.
inline const QString kObservedEditor = QStringLiteral("org.example.Editor");

// An "Editor" window of `buttons` buttons titled B1, B2, ...
inline SimulatedApplication editorWithButtons(int buttons, QString id = kObservedEditor,
                                              QString name = QStringLiteral("Editor")) {
    SimulatedElement window{
        .role = QStringLiteral("AXWindow"), .title = QStringLiteral("Editor"), .frame = QRect(0, 0, 800, 600)};
    for (int i = 1; i <= buttons; ++i)
        window.children.push_back({.role = QStringLiteral("AXButton"),
                                   .title = QStringLiteral("B%1").arg(i),
                                   .frame = QRect(10, 10 + i, 60, 20)});
    return {.id = std::move(id),
            .name = std::move(name),
            .running = true,
            .windows = {{.title = QStringLiteral("Editor"), .frame = QRect(0, 0, 800, 600), .content = window}}};
}

// A "Calculator" window with nothing but its display "0", identified "display", for the
// keypads tests and benchmarks add their keys to.
inline SimulatedElement calculatorWindow() {
    SimulatedElement window{.role = "AXWindow", .title = "Calculator", .frame = QRect(0, 0, 300, 400)};
    window.children.push_back({.role = "AXStaticText",
                               .title = "Display",
                               .identifier = "display",
                               .value = "0",
                               .frame = QRect(0, 0, 300, 40)});
    return window;
}

// What a control daemon over a simulated desktop answers: the envelopes of the probe,
// "list_windows" and "get_window_state" read from the desktop, and the refusals tests
// script. Pure apart from the screenshot file it writes when asked; any thread.
namespace FakeCuaWorld {

FakeCuaRequest parseRequest(const QByteArray& line);

// The answer to one request as a daemon over `desktop` gives it; `snapshotId` names a
// window-state read. A tool the daemon does not know is a tool error with a text.
QJsonObject answer(SimulatedDesktop& desktop, const FakeCuaRequest& request, const QString& snapshotId);

// The effect tools the daemon answers over the desktop: a click on an element token presses
// it (running its scripted press), typed text goes into the token's editor (replacing the
// value after the select-all chord "a" with ["cmd"]), Return runs the editor's scripted
// submit, a value or menu path goes through the desktop; a drag or scroll only confirms.
// None for any other tool.
const QStringList& effectTools();
std::optional<QJsonObject> effect(SimulatedDesktop& desktop, const FakeCuaRequest& request);

// The token of an element in a window-state read: the same in every desktop that
// installed the same scene, since element ids follow the install order.
QString elementToken(AccessibilityElementId element);

// {"ok":false} with the daemon's refusal text, or without any.
QJsonObject refusal(const std::optional<QString>& error);
// An expired controller session, as the daemon reports one.
QJsonObject expiredManifest();
// The tool ran but would not deliver in the background.
QJsonObject backgroundRefusal(const QString& tool);

// The envelope as its one response line, with the line feed.
QByteArray line(const QJsonObject& envelope);

}  // namespace FakeCuaWorld

}  // namespace qm::test
