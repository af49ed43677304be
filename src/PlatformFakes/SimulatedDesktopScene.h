#pragma once

#include <expected>
#include <vector>

#include <QByteArray>
#include <QString>

#include "PlatformFakes/SimulatedDesktop.h"

namespace qm {

// Why a scene file gave no applications, or could not be written.
struct SimulatedDesktopSceneError {
    enum class Kind {
        unreadable,  // the file could not be opened or read, or is too large
        malformed,   // not a scene: `detail` names the field, as "applications[0].windows[1].frame"
        unwritable,  // the file could not be written
    };
    Kind kind = Kind::malformed;
    QString detail;

    bool operator==(const SimulatedDesktopSceneError&) const = default;
};

QString describe(const SimulatedDesktopSceneError& error);

// A scripted desktop world as a JSON file, so that two processes (a harness run of the
// application and a helper it starts) install the same applications. The file holds
// "applications", each with "id", "name", "executable", "categories", "running",
// "windows" front to back ("title", "frame", "onScreen", "content") and an optional
// "menuBar"; an element holds "role", "title", "identifier", "value", the flags of
// `SimulatedElement`, "frame" ({"x","y","width","height"}) and "children". Only "id",
// "name" and each element's "role" are required; an unknown key is refused. Scripted
// press and Return effects are code and are not part of a scene.
//
// Installing one scene into two empty desktops gives both the same process ids, window
// ids and element ids: they are handed out in install order. Pure; any thread.
namespace SimulatedDesktopScene {

std::expected<std::vector<SimulatedApplication>, SimulatedDesktopSceneError> parse(const QByteArray& json);
std::expected<std::vector<SimulatedApplication>, SimulatedDesktopSceneError> load(const QString& path);

QByteArray encode(const std::vector<SimulatedApplication>& applications);
std::expected<void, SimulatedDesktopSceneError> save(const QString& path,
                                                     const std::vector<SimulatedApplication>& applications);

}  // namespace SimulatedDesktopScene

}  // namespace qm
