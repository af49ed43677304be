#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QUuid>

namespace qm {

class CanvasStore;
class TerminalManager;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class WorldStateStore : public QObject {
public:
    using TaskLineProvider = std::function<std::optional<QString>(const QUuid& terminalID)>;
    WorldStateStore(CanvasStore& canvas, TerminalManager& terminals, TaskLineProvider taskLine, QObject* parent = nullptr)
        : QObject(parent), taskLine_(std::move(taskLine)) { (void)canvas; (void)terminals; }

private:
    TaskLineProvider taskLine_;
};

}  // namespace qm
