#include "ComputerUse/Actions/VisualPoints.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QUuid>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Actions/ControlScrolling.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/TaskAuthority.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPointerPolicy.h"
#include "Platform/DesktopEvents.h"
#include "Platform/ImageCodec.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm::ComputerControl {
namespace {

using namespace std::chrono_literals;
using Kind = ComputerUseDriverError::Kind;

constexpr auto kVisualSnapshotLifetime = 15s;
constexpr int kPatchRadius = 64;
// Every coordinate of the window's place may have drifted this far, in points.
constexpr double kWindowTolerance = 0.5;

const QString kPointChanged = QStringLiteral(
    "The visual point was activated and Quillmere independently observed the exact bound app window change.");
const QString kPointUnseen = QStringLiteral(
    "The exact visual-point request was accepted locally, but its effect was not independently observed. Re-observe "
    "the app now; do not repeat the click or claim completion.");

struct PointWindowBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

std::optional<PointWindowBounds> pointWindowBounds(const QJsonObject& window) {
    const QJsonObject bounds = window.value("bounds").toObject();
    const std::optional<double> x = numericDouble(bounds.value("x"));
    const std::optional<double> y = numericDouble(bounds.value("y"));
    const std::optional<double> width = numericDouble(bounds.value("width"));
    const std::optional<double> height = numericDouble(bounds.value("height"));
    if (!x || !y || !width || !height) return std::nullopt;
    return PointWindowBounds{*x, *y, *width, *height};
}

// The listed place of the window, from a "list_windows" reply that may have failed.
std::optional<PointWindowBounds> listedPointWindow(const std::expected<QJsonObject, ComputerUseDriverError>& reply,
                                                   qint64 windowID) {
    if (!reply) return std::nullopt;
    const std::optional<QJsonObject> window = ControlScrolling::listedWindow(*reply, windowID, true);
    if (!window) return std::nullopt;
    return pointWindowBounds(*window);
}

std::optional<int> pointInteger(const QJsonObject& args, const QString& key) {
    const std::optional<qint64> value = integerValue(args.value(key));
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

bool permilleInRange(qint64 value) { return value >= 0 && value <= 1000; }

// Only a snapshot without an image size matches a binding without one.
bool pointSizeMatches(const std::optional<int>& size, const QJsonObject& args, const QString& key) {
    const std::optional<int> bound = pointInteger(args, key);
    return size ? bound == size : !bound;
}

QJsonObject pointRefusal(const QString& error, bool automaticRecovery) {
    QJsonObject result{{"status", "failed"},
                       {"verified", true},
                       {"effect_committed", false},
                       {"failure_code", "computer_control_snapshot_stale"},
                       {"error", error}};
    result.insert(automaticRecovery ? QStringLiteral("automatic_recovery") : QStringLiteral("next_required_action"),
                  "list_controls_visual");
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject movedResult() {
    return pointRefusal(QStringLiteral("The app window moved or resized after visual grounding. Inspect it visually "
                                       "again before clicking."),
                        true);
}

QJsonObject changedTargetResult() {
    return pointRefusal(
        QStringLiteral("The visual target changed or its screenshot expired. Re-observe this window before acting."),
        false);
}

QJsonObject pointGone() {
    return ObservationResults::failureResult(ComputerUseDriverError::make(Kind::cancelled), PartialChanges::possible,
                                             EarlierEffect::none);
}

// What a delivered pointer action reports: `changed` the window was seen to change,
// `confirmed` the daemon's word that it delivered.
QJsonObject pointOutcome(const ControlSnapshot& snapshot, bool changed, bool confirmed) {
    QJsonObject result = windowEffectOutcome(changed, changed, confirmed);
    result.insert("app", ComputerControlText::sanitizedText(snapshot.target.appName));
    result.insert("window", ComputerControlText::sanitizedText(snapshot.windowTitle));
    if (changed)
        result.insert("note", kPointChanged);
    else
        result.insert("note", kPointUnseen);
    return ComputerControlOutcomeJudge::annotate(result, QStringLiteral("computer_control_effect_unverified"));
}

// The daemon's arguments for a pointer action other than a hover; none for a drag without an end.
std::optional<QJsonObject> pointerArguments(const ControlSnapshot& snapshot, const QString& action,
                                            const QStringList& modifiers, int x, int y, std::optional<int> toX,
                                            std::optional<int> toY) {
    QJsonObject arguments{
        {"pid", snapshot.target.processIdentifier}, {"window_id", snapshot.windowID}, {"delivery_mode", "foreground"}};
    const QJsonArray modifierList = QJsonArray::fromStringList(modifiers);
    if (action == u"drag") {
        if (!toX || !toY) return std::nullopt;
        arguments.insert("from_x", x);
        arguments.insert("from_y", y);
        arguments.insert("to_x", *toX);
        arguments.insert("to_y", *toY);
        arguments.insert("duration_ms", 350);
        arguments.insert("steps", 20);
        arguments.insert("modifier", modifierList);
        return arguments;
    }
    arguments.insert("x", x);
    arguments.insert("y", y);
    if (action != u"double_click") arguments.insert("modifier", modifierList);
    return arguments;
}

// The decoded image in a colour form whose channels can be read directly.
std::optional<QImage> patchImage(const QByteArray& bytes) {
    QImage image;
    if (!image.loadFromData(bytes)) return std::nullopt;
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

VisualPoints::VisualPoints(ActionServices services) : m_services(services) {}

int VisualPoints::pixelOf(qint64 permille, int size) {
    const int last = size - 1;
    const int pixel = int(std::trunc(double(permille) / 1000.0 * double(last)));
    return std::clamp(pixel, 0, std::max(last, 0));
}

QCoro::Task<std::optional<QJsonObject>> VisualPoints::visualPointBinding(Request request,
                                                                         ComputerUseCallIdentity call) {
    if (!permilleInRange(request.xPermille) || !permilleInRange(request.yPermille)) co_return std::nullopt;
    const std::optional<ControlSnapshot> snapshot =
        m_services.binder.validSnapshot(request.visualSnapshotToken, call, std::nullopt);
    if (!snapshot) co_return std::nullopt;
    const std::optional<int> width = snapshot->visualWidthPixels;
    const std::optional<int> height = snapshot->visualHeightPixels;
    if (!width || !height || *width < 2 || *height < 2) co_return std::nullopt;
    if (!ComputerControlPointerPolicy::allows(request.pointerAction, request.modifiers)) co_return std::nullopt;
    if (request.pointerAction == u"drag" &&
        (!request.toXPermille || !request.toYPermille || !permilleInRange(*request.toXPermille) ||
         !permilleInRange(*request.toYPermille)))
        co_return std::nullopt;

    const std::weak_ptr<int> alive = m_liveness;
    auto listing = m_services.host.callDaemon(QStringLiteral("list_windows"),
                                              QJsonObject{{"pid", snapshot->target.processIdentifier}}, {});
    const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await listing;
    if (alive.expired()) co_return std::nullopt;
    const std::optional<PointWindowBounds> bounds = listedPointWindow(reply, snapshot->windowID);
    if (!bounds) {
        m_services.store.setControlSnapshot(std::nullopt);
        co_return std::nullopt;
    }
    const int x = pixelOf(request.xPermille, *width);
    const int y = pixelOf(request.yPermille, *height);
    const int toX = request.toXPermille ? pixelOf(*request.toXPermille, *width) : x;
    const int toY = request.toYPermille ? pixelOf(*request.toYPermille, *height) : y;

    QJsonObject binding{
        {GateKeys::kSnapshotToken, snapshot->publicToken},
        {GateKeys::kApp, snapshot->target.appName},
        {GateKeys::kPid, snapshot->target.processIdentifier},
        {GateKeys::kWindow, snapshot->windowTitle},
        {GateKeys::kComputerControl, true},
        {GateKeys::kComputerControlVisual, true},
        {GateKeys::kComputerControlWindowID, snapshot->windowID},
        {GateKeys::kPointerAction, request.pointerAction},
        {GateKeys::kPointerModifiers, QJsonArray::fromStringList(request.modifiers)},
        {GateKeys::kVisualToX, toX},
        {GateKeys::kVisualToY, toY},
        {GateKeys::kVisualX, x},
        {GateKeys::kVisualY, y},
        {GateKeys::kVisualWidth, *width},
        {GateKeys::kVisualHeight, *height},
        {GateKeys::kVisualWindowX, bounds->x},
        {GateKeys::kVisualWindowY, bounds->y},
        {GateKeys::kVisualWindowWidth, bounds->width},
        {GateKeys::kVisualWindowHeight, bounds->height},
    };
    TaskAuthority::appendTaskBinding(*snapshot, binding);
    m_services.store.setControlSnapshot(*snapshot);
    co_return binding;
}

QCoro::Task<QJsonObject> VisualPoints::clickBoundVisualPoint(QJsonObject args, ComputerControlEffectContext effect) {
    const std::optional<ControlSnapshot> snapshot =
        boundWindowSnapshot(m_services, args, QStringLiteral("visual_snapshot_token"));
    if (!snapshot) co_return ObservationResults::staleControlResult();
    auto clicking = clickSnapshotPoint(*snapshot, std::move(args), std::move(effect));
    co_return co_await clicking;
}

QCoro::Task<QJsonObject> VisualPoints::clickSnapshotPoint(ControlSnapshot bound, QJsonObject args,
                                                          ComputerControlEffectContext effect) {
    const std::optional<ControlSnapshot> snapshot = std::move(bound);
    const std::optional<int> x = pointInteger(args, GateKeys::kVisualX);
    const std::optional<int> y = pointInteger(args, GateKeys::kVisualY);
    if (!pointSizeMatches(snapshot->visualWidthPixels, args, GateKeys::kVisualWidth) ||
        !pointSizeMatches(snapshot->visualHeightPixels, args, GateKeys::kVisualHeight) || !x || !y)
        co_return ObservationResults::staleControlResult();

    const std::weak_ptr<int> alive = m_liveness;
    auto listing = m_services.host.callDaemon(QStringLiteral("list_windows"),
                                              QJsonObject{{"pid", snapshot->target.processIdentifier}}, {});
    const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await listing;
    if (alive.expired()) co_return pointGone();
    if (!reply) co_return ObservationResults::failureResult(reply.error(), PartialChanges::none, EarlierEffect::none);
    const std::optional<PointWindowBounds> now = listedPointWindow(reply, snapshot->windowID);
    const std::optional<double> boundX = numericDouble(args.value(GateKeys::kVisualWindowX));
    const std::optional<double> boundY = numericDouble(args.value(GateKeys::kVisualWindowY));
    const std::optional<double> boundWidth = numericDouble(args.value(GateKeys::kVisualWindowWidth));
    const std::optional<double> boundHeight = numericDouble(args.value(GateKeys::kVisualWindowHeight));
    const auto near = [](double current, const std::optional<double>& before) {
        return before && std::abs(current - *before) <= kWindowTolerance;
    };
    if (!now || !near(now->x, boundX) || !near(now->y, boundY) || !near(now->width, boundWidth) ||
        !near(now->height, boundHeight)) {
        m_services.store.setControlSnapshot(std::nullopt);
        co_return movedResult();
    }

    const std::optional<int> toX = pointInteger(args, GateKeys::kVisualToX);
    const std::optional<int> toY = pointInteger(args, GateKeys::kVisualToY);
    auto comparing = visualContentStillMatches(*snapshot, *x, *y, toX, toY);
    const bool same = co_await comparing;
    if (alive.expired()) co_return pointGone();
    if (!same) {
        m_services.store.setControlSnapshot(std::nullopt);
        co_return changedTargetResult();
    }
    if (const auto checked = effect.checkCancellation(); !checked)
        co_return ObservationResults::failureResult(ComputerUseDriverError::make(Kind::cancelled), PartialChanges::none,
                                                    EarlierEffect::none);

    const QString action = args.value(GateKeys::kPointerAction).toString(QStringLiteral("click"));
    QStringList modifiers;
    for (const QJsonValue& modifier : args.value(GateKeys::kPointerModifiers).toArray())
        modifiers.append(modifier.toString());
    // A hover is checked by the same policy as the rest: it takes no modifier either.
    if (!ComputerControlPointerPolicy::allows(action, modifiers)) co_return ObservationResults::staleControlResult();
    std::optional<QJsonObject> arguments;
    if (action != u"hover") {
        arguments = pointerArguments(*snapshot, action, modifiers, *x, *y, toX, toY);
        if (!arguments) co_return ObservationResults::staleControlResult();
    }
    // The effect is about to happen: the snapshot is spent.
    m_services.store.setControlSnapshot(std::nullopt);
    auto delivering = deliver(*snapshot, action, arguments.value_or(QJsonObject()), *x, *y,
                              QRectF(now->x, now->y, now->width, now->height), effect);
    co_return co_await delivering;
}

QCoro::Task<QJsonObject> VisualPoints::deliver(ControlSnapshot snapshot, QString action, QJsonObject arguments, int x,
                                               int y, QRectF bounds, ComputerControlEffectContext effect) {
    const std::weak_ptr<int> alive = m_liveness;
    bool confirmed = false;
    if (action == u"hover") {
        QJsonObject reply = hoverBoundWindow(snapshot, x, y, bounds, effect);
        const QString status = reply.value("status").toString();
        if (status == u"refused" || status == u"cancelled") {
            reply.insert("effect_committed", false);
            reply.insert("verified", true);
            reply.insert("next_required_action", "list_controls_visual");
            co_return ComputerControlOutcomeJudge::annotate(reply);
        }
    } else {
        auto acting = m_services.host.callDaemon(action, arguments, effect);
        const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await acting;
        if (alive.expired()) co_return pointGone();
        if (!reply)
            co_return ObservationResults::failureResult(reply.error(), PartialChanges::possible, EarlierEffect::none);
        confirmed = ControlScrolling::deliveryConfirmed(*reply);
    }
    auto checking = m_services.verification.verifyPostWindowChange(snapshot, effect);
    const bool changed = co_await checking;
    if (alive.expired()) co_return pointGone();
    co_return pointOutcome(snapshot, changed, confirmed);
}

QCoro::Task<bool> VisualPoints::visualContentStillMatches(ControlSnapshot snapshot, int x, int y,
                                                          std::optional<int> endX, std::optional<int> endY) {
    const ObservationEnvironment& environment = m_services.environment;
    const std::optional<QString> folder = m_services.host.sessionDirectory(snapshot.target);
    if (!snapshot.visualJPEG || !folder || !environment.clock || !environment.desktop.images) co_return false;
    if (environment.clock->uptime() - snapshot.capturedAt > kVisualSnapshotLifetime) co_return false;
    const QString path = *folder + QStringLiteral("/fresh-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QStringLiteral(".png");
    const std::weak_ptr<int> alive = m_liveness;
    auto reading = m_services.reader.windowState(
        WindowStateReader::Read{snapshot.target, snapshot.windowID, path, maximumElements, true, {}});
    const std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    // The fresh image lives only as long as this check; a failed removal leaves nothing to act on.
    const auto removeFresh = [&path] { (void)QFile::remove(path); };
    if (alive.expired() || !state) {
        removeFresh();
        co_return false;
    }
    struct Fresh {
        std::optional<VisualFrame> frame;
        QString signature;
    };
    auto loading = WorkerThread::run<Fresh>(
        [codec = environment.desktop.images, path, state = *state, title = snapshot.windowTitle] {
            Fresh fresh{loadVisualFrame(path, *codec), {}};
            const ParsedControls parsed = parsedControls(state);
            fresh.signature = semanticSignature(parsed.controls, parsed.context, title);
            return fresh;
        });
    const Fresh fresh = co_await loading;
    removeFresh();
    if (alive.expired() || !fresh.frame) co_return false;
    if (fresh.frame->widthPixels != snapshot.visualWidthPixels.value_or(-1) ||
        fresh.frame->heightPixels != snapshot.visualHeightPixels.value_or(-1))
        co_return false;
    if (fresh.signature != snapshot.semanticSignature) co_return false;
    auto comparing = WorkerThread::run<bool>(
        [old = *snapshot.visualJPEG, now = fresh.frame->jpeg, x, y, endX = endX.value_or(x), endY = endY.value_or(y)] {
            return visualPatchMatches(old, now, x, y) && visualPatchMatches(old, now, endX, endY);
        });
    co_return co_await comparing;
}

bool VisualPoints::visualPatchMatches(const QByteArray& oldImage, const QByteArray& newImage, int x, int y) {
    const std::optional<QImage> before = patchImage(oldImage);
    const std::optional<QImage> after = patchImage(newImage);
    if (!before || !after || before->size() != after->size()) return false;
    const int top = std::max(0, y - kPatchRadius);
    const int bottom = std::min(y + kPatchRadius, before->height() - 1);
    const int left = std::max(0, x - kPatchRadius);
    const int right = std::min(x + kPatchRadius, before->width() - 1);
    if (top > bottom || left > right) return false;
    bool same = true;
    // Every pixel is compared, so the time taken does not depend on where a difference lies.
    for (int row = top; row <= bottom; ++row) {
        const auto* oldLine = reinterpret_cast<const QRgb*>(before->constScanLine(row));
        const auto* newLine = reinterpret_cast<const QRgb*>(after->constScanLine(row));
        for (int column = left; column <= right; ++column) {
            const QRgb a = oldLine[column];
            const QRgb b = newLine[column];
            if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                std::abs(qBlue(a) - qBlue(b)) > 1)
                same = false;
        }
    }
    return same;
}

QJsonObject VisualPoints::hoverBoundWindow(const ControlSnapshot& snapshot, int x, int y, QRectF bounds,
                                           const ComputerControlEffectContext& effect) {
    const DesktopServices& desktop = m_services.environment.desktop;
    const qint64 pid = snapshot.target.processIdentifier;
    const auto front = desktop.running ? desktop.running->frontmostApplication()
                                       : std::expected<std::optional<RunningApplication>, DesktopError>();
    const bool inFront = front && *front && (*front)->pid == pid;
    if (!inFront || !snapshot.visualWidthPixels || !snapshot.visualHeightPixels || *snapshot.visualWidthPixels <= 0 ||
        *snapshot.visualHeightPixels <= 0)
        return {{"status", "refused"},
                {"error", "Hover requires the observed window's app to be frontmost; open that app and re-observe."}};
    const QPointF point(bounds.x() + double(x) / double(*snapshot.visualWidthPixels) * bounds.width(),
                        bounds.y() + double(y) / double(*snapshot.visualHeightPixels) * bounds.height());
    const QJsonObject covered{
        {"status", "refused"},
        {"error", "Another window covers the observed hover target. Bring this exact window forward and re-observe."}};
    const auto windows =
        desktop.windows ? desktop.windows->windows() : std::expected<QList<DesktopWindow>, DesktopError>();
    const DesktopWindow* first = nullptr;
    if (windows)
        for (const DesktopWindow& window : *windows)
            if (window.layer == 0 && QRectF(window.frame).contains(point)) {
                first = &window;
                break;
            }
    if (first == nullptr || qint64(first->id) != snapshot.windowID) return covered;
    if (!desktop.events) return {{"status", "refused"}};
    if (effect.cancellationToken && effect.cancellationToken->isCancelled()) return {{"status", "cancelled"}};
    std::optional<std::expected<PointerDelivery, DesktopError>> posted;
    const auto move = [&] { posted = desktop.events->postPointerMove(point.toPoint(), pid); };
    if (effect.cancellationToken) {
        if (!effect.cancellationToken->performIfActive(move)) return {{"status", "cancelled"}};
    } else {
        move();
    }
    // Another window came in front between the listing and the move: nothing went out.
    if (!posted || !posted->has_value()) return {{"status", "refused"}};
    if (**posted == PointerDelivery::notPosted) return covered;
    return {{"effect", "unverifiable"}};
}

}  // namespace qm::ComputerControl
