#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Observation/ObservationHost.h"
#include "ComputerUse/Observation/TargetResolver.h"
#include "ComputerUse/Observation/WindowStateParsing.h"

namespace qm::ComputerControl {

class ObservationStore;
class TaskAuthority;
class WindowStateReader;

// The observation behind list_controls: resolves the application and one exact window,
// reads its tree (with the window's image for the model when asked), numbers the
// controls, keeps them as a one-use snapshot of the current task and answers one page
// of numbered lines. It never acts on the application; its screenshot file never
// outlives the call. Main thread; parsing and image decoding run off it.
class ControlListing {
public:
    using Request = ControlObservationRequest;
    using FrameHandler = VisionFrameHandler;

    static constexpr int attempts = 3;

    ControlListing(ObservationEnvironment& environment, ObservationHost& host, ObservationStore& store,
                   TargetResolver& resolver, TaskAuthority& tasks, WindowStateReader& reader);

    QCoro::Task<QJsonObject> observeControls(Request request, ComputerUseCallIdentity context, FrameHandler frames);

private:
    struct Read {
        QJsonObject state;
        WindowChoice window;
        std::optional<QString> screenshotPath;
        bool captureRefused = false;
    };
    using Chosen = std::variant<std::optional<TaskAuthorization>, QJsonObject>;

    // A refusal before any daemon call, or none.
    std::optional<QJsonObject> preflight(const Request& request, const TargetResolution& resolution) const;
    // The task the listing works in (none outside a task), or the stale-task result.
    Chosen chooseTask(const Request& request, const Target& target, const ComputerUseCallIdentity& context);
    QCoro::Task<std::expected<Read, ComputerUseDriverError>> attempt(Target target, Request request,
                                                                     std::optional<TaskAuthorization> task,
                                                                     int counter);
    QCoro::Task<std::expected<Read, ComputerUseDriverError>> readWithFallbacks(Target target, Request request,
                                                                               WindowChoice window, bool leased,
                                                                               std::optional<QString> screenshot);
    QCoro::Task<std::optional<VisualFrame>> visualPass(const Read& read, const FrameHandler& frames,
                                                       std::optional<QString>& unavailableReason);
    QJsonObject finish(const Request& request, const Target& target, const std::optional<TaskAuthorization>& task,
                       const Read& read, std::optional<VisualFrame> frame,
                       const std::optional<QString>& unavailableReason, ParsedControls parsed);

    ObservationEnvironment& m_environment;
    ObservationHost& m_host;
    ObservationStore& m_store;
    TargetResolver& m_resolver;
    TaskAuthority& m_tasks;
    WindowStateReader& m_reader;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
