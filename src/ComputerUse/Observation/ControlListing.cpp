#include "ComputerUse/Observation/ControlListing.h"

#include <QFile>
#include <QUuid>

#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/ListingPage.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/TaskAuthority.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerUseAppPlaybook.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/ApplicationCatalog.h"
#include "Platform/ImageCodec.h"
#include "Platform/SystemPermissions.h"

namespace qm::ComputerControl {
namespace {

QM_LOGGING_CATEGORY(lcObservation, "computer-control")

constexpr auto kListingRetryStep = std::chrono::milliseconds(80);

// The daemon's screenshot file, deleted whichever way the listing ends.
struct ListingScreenshotFile {
    std::optional<QString> path;
    ~ListingScreenshotFile() { remove(); }
    void remove() {
        if (path) QFile::remove(*path);
        path.reset();
    }
};

QJsonObject listingGone() {
    return ObservationResults::failureResult(ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled),
                                             PartialChanges::none, EarlierEffect::none);
}

void logVisualUnavailable(const QString& reason) {
    qCInfo(lcObservation, "Computer Control visual pass unavailable reason=%s; returned the accessibility read instead",
           qUtf8Printable(reason));
}

}  // namespace

ControlListing::ControlListing(ObservationEnvironment& environment, ObservationHost& host, ObservationStore& store,
                               TargetResolver& resolver, TaskAuthority& tasks, WindowStateReader& reader)
    : m_environment(environment),
      m_host(host),
      m_store(store),
      m_resolver(resolver),
      m_tasks(tasks),
      m_reader(reader) {}

std::optional<QJsonObject> ControlListing::preflight(const Request& request, const TargetResolution& resolution) const {
    if (const auto* missing = std::get_if<TargetNotFound>(&resolution))
        return ObservationResults::appNotRunningResult(missing->requestedName);
    if (const auto* ambiguous = std::get_if<TargetAmbiguous>(&resolution))
        return ObservationResults::ambiguousTargetResult(ambiguous->requestedName, ambiguous->names);
    const Target& target = std::get<TargetMatched>(resolution).target;
    QStringList categories;
    if (m_environment.desktop.applications)
        if (const auto installed = m_environment.desktop.applications->installedApplications())
            for (const InstalledApplication& application : *installed)
                if (application.id == target.appId) categories = application.categories;
    if (const std::optional<QString> denial =
            ComputerControlPolicy::targetDenial(target.appId, target.appName, categories))
        return ObservationResults::targetDeniedResult(*denial);
    if (request.includeVisual && (!m_environment.permissions || !m_environment.permissions->screenCapturePreflight()))
        return ObservationResults::screenRecordingMissingResult();
    return std::nullopt;
}

ControlListing::Chosen ControlListing::chooseTask(const Request& request, const Target& target,
                                                  const ComputerUseCallIdentity& context) {
    const std::optional<TaskScope> scope = TaskAuthority::taskScope(context);
    const QString key = target.targetKey();
    if (request.taskToken) {
        std::optional<TaskAuthorization> task = scope ? m_tasks.validTask(*request.taskToken, *scope) : std::nullopt;
        if (!task || !m_tasks.continuationAllows(target, context, *task)) return ObservationResults::staleTaskResult();
        task->targets.insert(key);
        m_store.storeTask(*task);
        return task;
    }
    if (!scope) return std::optional<TaskAuthorization>{};
    std::optional<TaskAuthorization> stored = m_store.taskAuthorization();
    if (stored && stored->scope == *scope &&
        (stored->targets.contains(key) || m_tasks.continuationAllows(target, context, *stored))) {
        stored->targets.insert(key);
        m_store.storeTask(*stored);
        return stored;
    }
    TaskAuthorization created = m_tasks.newTask(*scope, target, context);
    m_store.replaceTask(created);
    return std::optional<TaskAuthorization>(std::move(created));
}

QCoro::Task<QJsonObject> ControlListing::observeControls(Request request, ComputerUseCallIdentity context,
                                                         FrameHandler frames) {
    const bool trusted = m_environment.permissions ? m_environment.permissions->isAccessibilityTrusted(false)
                                                   : (m_environment.desktop.accessibility &&
                                                      m_environment.desktop.accessibility->isTrusted());
    if (!trusted) co_return ObservationResults::permissionResult();
    const TargetResolution resolution = m_resolver.resolveTargetOutcome(request.appName);
    if (std::optional<QJsonObject> refusal = preflight(request, resolution)) co_return *refusal;
    const Target target = std::get<TargetMatched>(resolution).target;
    Chosen chosen = chooseTask(request, target, context);
    if (auto* stale = std::get_if<QJsonObject>(&chosen)) co_return *stale;
    const std::optional<TaskAuthorization> task = std::get<std::optional<TaskAuthorization>>(chosen);

    const std::weak_ptr<int> alive = m_liveness;
    std::expected<Read, ComputerUseDriverError> read = std::unexpected(ComputerUseDriverError::make({}));
    for (int counter = 0; counter < attempts; ++counter) {
        auto attempting = attempt(target, request, task, counter);
        read = co_await attempting;
        if (alive.expired()) co_return listingGone();
        if (read) break;
        const ComputerUseDriverError& error = read.error();
        m_store.setControlSnapshot(std::nullopt);
        m_store.setGoalVerificationAuthorization(std::nullopt);
        qCInfo(lcObservation, "Computer Control observation attempt=%d visual=%d failed case=%s detail=<private>",
               counter, int(request.includeVisual), qUtf8Printable(ObservationResults::failureCaseName(error)));
        if (counter == attempts - 1 || !ObservationResults::observationMayRecoverAfterRestart(error))
            co_return ObservationResults::failureResult(error, PartialChanges::none, EarlierEffect::none);
        m_host.resetSession(target);
        if (m_environment.clock) {
            auto waiting = m_environment.clock->sleep(kListingRetryStep * (counter + 1));
            co_await waiting;
            if (alive.expired()) co_return listingGone();
        }
    }
    ListingScreenshotFile screenshot{read->screenshotPath};

    std::optional<QString> unavailableReason;
    std::optional<VisualFrame> frame;
    if (read->captureRefused) {
        unavailableReason = QStringLiteral("capture_refused");
        m_store.setRequiresVisualObservation(false);
        logVisualUnavailable(*unavailableReason);
    } else if (request.includeVisual) {
        auto passing = visualPass(*read, frames, unavailableReason);
        frame = co_await passing;
        if (alive.expired()) co_return listingGone();
        if (frame && task) m_store.markTaskUsedVisualEvidence();
    }
    auto parsing = WorkerThread::run<ParsedControls>([state = read->state] { return parsedControls(state); });
    ParsedControls parsed = co_await parsing;
    if (alive.expired()) co_return listingGone();
    QJsonObject result = finish(request, target, task, *read, std::move(frame), unavailableReason, std::move(parsed));
    screenshot.remove();
    co_return result;
}

QCoro::Task<std::expected<ControlListing::Read, ComputerUseDriverError>> ControlListing::attempt(
    Target target, Request request, std::optional<TaskAuthorization> task, int) {
    const bool screenRecording = m_environment.permissions && m_environment.permissions->screenCapturePreflight();
    auto starting = m_host.startSession(target, screenRecording, {});
    const std::expected<void, ComputerUseDriverError> started = co_await starting;
    if (!started) co_return std::unexpected(started.error());
    bool leased = true;
    std::optional<WindowChoice> window = m_resolver.reusableWindow(target, request.window, task);
    if (!window) {
        leased = false;
        auto resolving = m_resolver.resolveWindow(target, request.window);
        std::expected<WindowChoice, ComputerUseDriverError> resolved = co_await resolving;
        if (!resolved) co_return std::unexpected(resolved.error());
        window = *resolved;
    }
    std::optional<QString> screenshot;
    if (request.includeVisual)
        if (const std::optional<QString> folder = m_host.sessionDirectory(target))
            screenshot = *folder + QStringLiteral("/window-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".png");
    ListingScreenshotFile file{screenshot};
    auto reading = readWithFallbacks(target, request, *window, leased, screenshot);
    std::expected<Read, ComputerUseDriverError> read = co_await reading;
    // On success the listing takes the file over; a failed attempt deletes it here.
    if (read) file.path.reset();
    co_return read;
}

QCoro::Task<std::expected<ControlListing::Read, ComputerUseDriverError>> ControlListing::readWithFallbacks(
    Target target, Request request, WindowChoice window, bool leased, std::optional<QString> screenshot) {
    WindowStateReader::Read read{target, window.id, screenshot, maximumElements, true, {}};
    auto reading = m_reader.windowState(read);
    std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (state) co_return Read{*state, window, screenshot, false};
    const ComputerUseDriverError error = state.error();
    if (error.kind == ComputerUseDriverError::Kind::driverRefused && screenshot &&
        ComputerControlPolicy::driverRefusalIsCaptureOnly(error.detail)) {
        read.screenshotPath.reset();
        auto plain = m_reader.windowState(read);
        std::expected<QJsonObject, ComputerUseDriverError> again = co_await plain;
        if (!again) co_return std::unexpected(again.error());
        co_return Read{*again, window, screenshot, true};
    }
    if (!leased) co_return std::unexpected(error);
    m_store.setWindowLease(std::nullopt);
    auto resolving = m_resolver.resolveWindow(target, request.window);
    const std::expected<WindowChoice, ComputerUseDriverError> resolved = co_await resolving;
    if (!resolved) co_return std::unexpected(resolved.error());
    read.windowID = resolved->id;
    auto rereading = m_reader.windowState(read);
    std::expected<QJsonObject, ComputerUseDriverError> reread = co_await rereading;
    if (!reread) co_return std::unexpected(reread.error());
    co_return Read{*reread, *resolved, screenshot, false};
}

QCoro::Task<std::optional<VisualFrame>> ControlListing::visualPass(const Read& read, const FrameHandler& frames,
                                                                   std::optional<QString>& unavailableReason) {
    std::optional<VisualFrame> frame;
    if (read.screenshotPath && m_environment.desktop.images) {
        auto loading = WorkerThread::run<std::optional<VisualFrame>>(
            [codec = m_environment.desktop.images, path = *read.screenshotPath] {
                return loadVisualFrame(path, *codec);
            });
        frame = co_await loading;
    }
    if (!frame) {
        unavailableReason = QStringLiteral("frame_capture_missing");
    } else if (!frames || !frames(frame->jpeg)) {
        unavailableReason = QStringLiteral("frame_delivery_refused");
        frame.reset();
    }
    if (unavailableReason) {
        m_store.setRequiresVisualObservation(false);
        logVisualUnavailable(*unavailableReason);
    }
    co_return frame;
}

QJsonObject ControlListing::finish(const Request& request, const Target& target,
                                   const std::optional<TaskAuthorization>& task, const Read& read,
                                   std::optional<VisualFrame> frame, const std::optional<QString>& unavailableReason,
                                   ParsedControls parsed) {
    const Nanoseconds now = m_environment.clock ? m_environment.clock->uptime() : Nanoseconds{};
    ControlSnapshot snapshot;
    snapshot.publicToken = newPublicToken();
    if (task) {
        snapshot.taskToken = task->publicToken;
        snapshot.taskScope = task->scope;
    }
    if (frame) {
        snapshot.visualWidthPixels = frame->widthPixels;
        snapshot.visualHeightPixels = frame->heightPixels;
        snapshot.visualJPEG = frame->jpeg;
    }
    snapshot.target = target;
    snapshot.windowID = read.window.id;
    snapshot.windowTitle = read.window.title;
    snapshot.capturedAt = now;
    snapshot.capturedAtDate = m_environment.clock ? m_environment.clock->now() : QDateTime::currentDateTimeUtc();
    snapshot.controls = parsed.controls;
    snapshot.semanticSignature = semanticSignature(parsed.controls, parsed.context, read.window.title);
    m_store.setGoalVerificationAuthorization(std::nullopt);
    m_store.setControlSnapshot(snapshot);
    if (task) {
        m_store.storeEvidence(
            target.windowKey(read.window.id),
            ComputerUseGoalEvidence{ComputerControlText::sanitizedText(target.appName), read.window.title,
                                    ListingPage::semanticState(parsed.controls, parsed.context), snapshot.visualJPEG,
                                    snapshot.capturedAtDate});
        m_store.setWindowLease(
            WindowLease{target, read.window.id, read.window.title, task->publicToken, task->scope, now});
    }
    ListingPage::Listing listing;
    listing.snapshotToken = snapshot.publicToken;
    listing.app = ComputerControlText::sanitizedText(target.appName);
    listing.window = read.window.title;
    listing.truncated = ListingPage::observationTruncated(read.state, parsed.controls.size());
    listing.controls = std::move(parsed.controls);
    listing.context = std::move(parsed.context);
    listing.controlQuery = request.controlQuery;
    listing.controlOffset = request.controlOffset;
    listing.appGuide = ComputerUseAppPlaybook::guide(target.appId);
    if (task) listing.taskToken = task->publicToken;
    listing.visualUnavailableReason = unavailableReason;
    listing.deliveredFrame = std::move(frame);
    return ListingPage::result(listing);
}

}  // namespace qm::ComputerControl
