#include "ComputerUse/Actions/ControlScrolling.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QRectF>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/DesktopEvents.h"
#include "Platform/ScreenInfo.h"
#include "Platform/SystemPermissions.h"
#include "Platform/WindowServer.h"

namespace qm::ComputerControl {
namespace {

using Kind = ComputerUseDriverError::Kind;

const QString kScrollChanged = QStringLiteral("The scroll was delivered and the window content changed.");
const QString kScrollAtEnd = QStringLiteral(
    "The scroll was delivered. The visible content did not change, so the view may already be at its "
    "end.");
const QString kScrollUnseen =
    QStringLiteral("The scroll was sent, but no change was seen. Look at the window once before saying it scrolled.");

bool isScrollDirection(const QString& direction) {
    return direction == u"up" || direction == u"down" || direction == u"left" || direction == u"right";
}

// Whether the scroll's delivery was confirmed, and whether the window was seen to change.
enum class ScrollDelivery : bool { unconfirmed, confirmed };
enum class ScrollSight : bool { unchanged, changed };

// What a bound scroll reports: `delivery` is the confirmation the outcome rests on,
// `driverConfirmed` the daemon's own word.
QJsonObject boundScrollOutcome(const ControlSnapshot& snapshot, ScrollDelivery delivery, bool driverConfirmed,
                               ScrollSight sight, const QString& note) {
    const bool delivered = delivery == ScrollDelivery::confirmed;
    const bool changed = sight == ScrollSight::changed;
    QJsonObject result = windowEffectOutcome(delivered || changed, changed, driverConfirmed);
    result.insert("app", ComputerControlText::sanitizedText(snapshot.target.appName));
    result.insert("window", ComputerControlText::sanitizedText(snapshot.windowTitle));
    result.insert("note", note);
    return ComputerControlOutcomeJudge::annotate(result);
}

// Which of the three notes a bound scroll ends with.
const QString& scrollNote(ScrollSight sight, ScrollDelivery delivery) {
    if (sight == ScrollSight::changed) return kScrollChanged;
    return delivery == ScrollDelivery::confirmed ? kScrollAtEnd : kScrollUnseen;
}

QJsonObject scrollNothingDone(const QString& error, const char* status) {
    return {{"error", ComputerUseDriverError::visibleDetail(error)},
            {"status", status},
            {"verified", true},
            {"effect_committed", false}};
}

// The refusals of an application name that fits no running application, or several.
std::optional<QJsonObject> scrollResolutionRefusal(const TargetResolution& resolution) {
    if (const auto* missing = std::get_if<TargetNotFound>(&resolution)) {
        if (!missing->requestedName)
            return scrollNothingDone(QStringLiteral("There is no app window to scroll."), "failed");
        return scrollNothingDone(
            ComputerControlText::sanitizedText(*missing->requestedName) + QStringLiteral(" isn't running."), "failed");
    }
    if (const auto* ambiguous = std::get_if<TargetAmbiguous>(&resolution)) {
        QStringList names;
        for (const QString& name : ambiguous->names) names.append(ComputerControlText::sanitizedText(name));
        return scrollNothingDone(ComputerControlText::sanitizedText(ambiguous->requestedName) +
                                     QStringLiteral(" matches ") + names.join(QStringLiteral(", ")) +
                                     QStringLiteral(". Say which one."),
                                 "needs_user");
    }
    return std::nullopt;
}

QJsonObject scrollGone() {
    return ObservationResults::failureResult(ComputerUseDriverError::make(Kind::cancelled), PartialChanges::possible,
                                             EarlierEffect::none);
}

}  // namespace

ControlScrolling::ControlScrolling(ActionServices services)
    : m_services(services), m_resolver(services.environment, services.host, services.store) {}

qint64 ControlScrolling::scrollAmount(std::optional<qint64> amount) {
    return amount ? std::clamp<qint64>(*amount, 1, 50) : 5;
}

bool ControlScrolling::deliveryConfirmed(const QJsonObject& reply) {
    return ComputerUseDriver::boolValue(QStringLiteral("verified"), reply).value_or(false) ||
           ComputerUseDriver::stringValue(QStringLiteral("effect"), reply) == QStringLiteral("confirmed");
}

std::optional<qint64> ControlScrolling::intValue(const QString& key, const QJsonObject& object) {
    if (const auto it = object.constFind(key); it != object.constEnd())
        if (const std::optional<qint64> value = integerValue(*it)) return value;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (it->isObject())
            if (const std::optional<qint64> value = intValue(key, it->toObject())) return value;
    return std::nullopt;
}

std::optional<QJsonObject> ControlScrolling::listedWindow(const QJsonObject& reply, qint64 windowID,
                                                          bool onScreenOnly) {
    const std::optional<QJsonArray> windows = findArray(QStringLiteral("windows"), reply);
    if (!windows) return std::nullopt;
    for (const QJsonValue& entry : *windows) {
        if (!entry.isObject()) continue;
        const QJsonObject window = entry.toObject();
        std::optional<qint64> id = integerValue(window.value("window_id"));
        if (!id) id = integerValue(window.value("id"));
        if (!id || *id != windowID) continue;
        // Only an explicit false takes a window off the screen.
        if (onScreenOnly && window.value("is_on_screen") == QJsonValue(false)) continue;
        return window;
    }
    return std::nullopt;
}

QCoro::Task<QJsonObject> ControlScrolling::scrollBoundWindow(QJsonObject args, ComputerControlEffectContext effect) {
    const std::optional<ControlSnapshot> snapshot =
        boundWindowSnapshot(m_services, args, QStringLiteral("snapshot_token"));
    if (!snapshot) co_return ObservationResults::staleControlResult();
    auto scrolling = scrollSnapshot(*snapshot, std::move(args), std::move(effect));
    co_return co_await scrolling;
}

QCoro::Task<QJsonObject> ControlScrolling::scrollSnapshot(ControlSnapshot bound, QJsonObject args,
                                                          ComputerControlEffectContext effect) {
    const std::optional<ControlSnapshot> snapshot = std::move(bound);
    const QString direction = args.value("direction").toString().toLower();
    if (!isScrollDirection(direction)) co_return ObservationResults::staleControlResult();
    const qint64 amount = scrollAmount(integerValue(args.value("amount")));

    // One snapshot, one effect: spent from here on, whatever the outcome.
    m_services.store.setControlSnapshot(std::nullopt);
    const std::weak_ptr<int> alive = m_liveness;
    QJsonObject arguments{{"pid", snapshot->target.processIdentifier},
                          {"window_id", snapshot->windowID},
                          {"direction", direction},
                          {"amount", amount},
                          {"by", "line"},
                          {"delivery_mode", "background"}};
    auto aiming =
        scrollPoint(snapshot->target, snapshot->windowID, snapshot->visualWidthPixels, snapshot->visualHeightPixels);
    const std::optional<QPoint> point = co_await aiming;
    if (alive.expired()) co_return scrollGone();
    if (point) {
        arguments.insert("x", point->x());
        arguments.insert("y", point->y());
    }
    auto scrolling = m_services.host.callDaemon(QStringLiteral("scroll"), arguments, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> first = co_await scrolling;
    if (alive.expired()) co_return scrollGone();
    if (!first)
        co_return ObservationResults::failureResult(first.error(), PartialChanges::possible, EarlierEffect::none);
    auto checking = m_services.verification.verifyPostWindowChange(*snapshot, effect);
    const bool changed = co_await checking;
    if (alive.expired()) co_return scrollGone();
    if (changed)
        co_return boundScrollOutcome(*snapshot, ScrollDelivery::confirmed, deliveryConfirmed(*first),
                                     ScrollSight::changed, scrollNote(ScrollSight::changed, ScrollDelivery::confirmed));
    auto retrying = foregroundRetry(*snapshot, arguments, *first, effect);
    co_return co_await retrying;
}

QCoro::Task<QJsonObject> ControlScrolling::foregroundRetry(ControlSnapshot snapshot, QJsonObject arguments,
                                                           QJsonObject first, ComputerControlEffectContext effect) {
    const std::weak_ptr<int> alive = m_liveness;
    arguments.insert("delivery_mode", "foreground");
    auto scrolling = m_services.host.callDaemon(QStringLiteral("scroll"), arguments, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> second = co_await scrolling;
    if (alive.expired()) co_return scrollGone();
    if (!second) {
        const bool delivered = deliveryConfirmed(first);
        co_return boundScrollOutcome(snapshot, ScrollDelivery{delivered}, delivered, ScrollSight::unchanged,
                                     scrollNote(ScrollSight::unchanged, ScrollDelivery{delivered}));
    }
    const bool delivered = deliveryConfirmed(*second);
    auto checking = m_services.verification.verifyPostWindowChange(snapshot, effect);
    const bool changed = co_await checking;
    if (alive.expired()) co_return scrollGone();
    co_return boundScrollOutcome(snapshot, ScrollDelivery{delivered}, delivered, ScrollSight{changed},
                                 scrollNote(ScrollSight{changed}, ScrollDelivery{delivered}));
}

QCoro::Task<QJsonObject> ControlScrolling::scrollVisibleApp(std::optional<QString> appName, QString direction,
                                                            std::optional<qint64> amount,
                                                            ComputerControlEffectContext effect) {
    const ObservationEnvironment& environment = m_services.environment;
    const bool trusted = environment.permissions
                             ? environment.permissions->isAccessibilityTrusted(false)
                             : (environment.desktop.accessibility && environment.desktop.accessibility->isTrusted());
    if (!trusted) co_return ObservationResults::permissionResult();
    // The word the model asked for is shown back, cleaned and capped like any text it reads.
    const QString requested = ComputerControlText::sanitizedText(direction.toLower());
    qint64 lines = scrollAmount(amount);
    QString sent = QStringLiteral("down");
    if (requested == u"top" || requested == u"bottom") {
        if (requested == u"top") sent = QStringLiteral("up");
        lines = 50;
    } else if (isScrollDirection(requested)) {
        sent = requested;
    }

    const TargetResolution resolution = m_resolver.resolveTargetOutcome(appName);
    if (std::optional<QJsonObject> refusal = scrollResolutionRefusal(resolution)) co_return *refusal;
    const Target target = std::get<TargetMatched>(resolution).target;
    const std::weak_ptr<int> alive = m_liveness;

    const bool screenRecording = environment.permissions && environment.permissions->screenCapturePreflight();
    auto starting = m_services.host.startSession(target, screenRecording, effect);
    const std::expected<void, ComputerUseDriverError> started = co_await starting;
    if (alive.expired()) co_return scrollGone();
    // Nothing was asked to scroll yet: the wheel may stand in.
    if (!started) co_return wheelFallback(target, sent, lines, requested, started.error(), effect);
    auto resolving = m_resolver.resolveWindow(target, std::nullopt);
    const std::expected<WindowChoice, ComputerUseDriverError> window = co_await resolving;
    if (alive.expired()) co_return scrollGone();
    if (!window) co_return wheelFallback(target, sent, lines, requested, window.error(), effect);

    QJsonObject arguments{{"pid", target.processIdentifier},
                          {"window_id", window->id},
                          {"direction", sent},
                          {"amount", lines},
                          {"by", "line"},
                          {"delivery_mode", "background"}};
    auto aiming = scrollPoint(target, window->id, std::nullopt, std::nullopt);
    const std::optional<QPoint> point = co_await aiming;
    if (alive.expired()) co_return scrollGone();
    if (point) {
        arguments.insert("x", point->x());
        arguments.insert("y", point->y());
    }
    const QString app = ComputerControlText::sanitizedText(target.appName);
    const auto outcome = [&](bool confirmed) {
        QJsonObject result{{"status", confirmed ? "succeeded" : "uncertain"},
                           {"verified", confirmed},
                           {"effect_committed", true},
                           {"app", app},
                           {"window", ComputerControlText::sanitizedText(window->title)},
                           {"scrolled", requested}};
        result.insert("note", confirmed ? ComputerUseDriverError::visibleDetail(QStringLiteral("Scrolled ") + app +
                                                                                u' ' + requested + u'.')
                                        : kScrollUnseen);
        return result;
    };
    auto scrolling = m_services.host.callDaemon(QStringLiteral("scroll"), arguments, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> first = co_await scrolling;
    if (alive.expired()) co_return scrollGone();
    // A call that failed may still have arrived: no wheel after it, and no second try.
    if (!first)
        co_return ObservationResults::failureResult(first.error(), PartialChanges::possible, EarlierEffect::none);
    if (deliveryConfirmed(*first)) co_return outcome(true);
    arguments.insert("delivery_mode", "foreground");
    auto retrying = m_services.host.callDaemon(QStringLiteral("scroll"), arguments, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> second = co_await retrying;
    if (alive.expired()) co_return scrollGone();
    // The background scroll may have arrived: an unconfirmed retry stays uncertain, with no wheel after it.
    co_return outcome(second && deliveryConfirmed(*second));
}

QJsonObject ControlScrolling::wheelFallback(const Target& target, const QString& direction, qint64 amount,
                                            const QString& requested, const ComputerUseDriverError& error,
                                            const ComputerControlEffectContext& effect) {
    if (!postScrollWheel(target, direction, amount, effect))
        return ObservationResults::failureResult(error, PartialChanges::possible, EarlierEffect::none);
    const QString app = ComputerControlText::sanitizedText(target.appName);
    return {
        {"status", "succeeded"},
        {"verified", false},
        {"effect_committed", true},
        {"app", app},
        {"scrolled", requested},
        {"note", ComputerUseDriverError::visibleDetail(QStringLiteral("Scrolled ") + app + u' ' + requested + u'.')}};
}

QCoro::Task<std::optional<QPoint>> ControlScrolling::scrollPoint(Target target, qint64 windowID,
                                                                 std::optional<int> visualWidth,
                                                                 std::optional<int> visualHeight) {
    if (visualWidth && visualHeight && *visualWidth > 1 && *visualHeight > 1)
        co_return QPoint(*visualWidth / 2, *visualHeight / 2);
    const std::weak_ptr<int> alive = m_liveness;
    auto listing =
        m_services.host.callDaemon(QStringLiteral("list_windows"), QJsonObject{{"pid", target.processIdentifier}}, {});
    const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await listing;
    if (alive.expired() || !reply) co_return std::nullopt;
    const std::optional<QJsonObject> window = listedWindow(*reply, windowID, false);
    if (!window) co_return std::nullopt;
    const QJsonObject bounds = window->value("bounds").toObject();
    const std::optional<double> x = numericDouble(bounds.value("x"));
    const std::optional<double> y = numericDouble(bounds.value("y"));
    const std::optional<double> width = numericDouble(bounds.value("width"));
    const std::optional<double> height = numericDouble(bounds.value("height"));
    if (!x || !y || !width || !height || *width <= 1 || *height <= 1) co_return std::nullopt;
    // Screen coordinates start at the top left here: the centre needs no flip.
    const int scale = screenScale(QPointF(*x + *width * 0.5, *y + *height * 0.5));
    double pixelWidth = scale * *width;
    double pixelHeight = scale * *height;
    auto asking = driverMaxImageDimension();
    const std::optional<qint64> maximum = co_await asking;
    if (alive.expired()) co_return std::nullopt;
    const double larger = std::max(pixelWidth, pixelHeight);
    if (maximum && *maximum >= 1 && larger > double(*maximum)) {
        pixelWidth *= double(*maximum) / larger;
        pixelHeight *= double(*maximum) / larger;
    }
    co_return QPoint(int(std::trunc(pixelWidth * 0.5)), int(std::trunc(pixelHeight * 0.5)));
}

int ControlScrolling::screenScale(QPointF centre) const {
    const QList<DisplayInfo> displays = m_services.environment.desktop.screens
                                            ? m_services.environment.desktop.screens->displays()
                                            : QList<DisplayInfo>();
    const auto scaleOf = [](const DisplayInfo& display) { return display.scale >= 1.5 ? 2 : 1; };
    for (const DisplayInfo& display : displays)
        if (QRectF(display.frame).contains(centre)) return scaleOf(display);
    for (const DisplayInfo& display : displays)
        if (display.primary) return scaleOf(display);
    return 2;
}

QCoro::Task<std::optional<qint64>> ControlScrolling::driverMaxImageDimension() {
    if (m_cachedMaxImageDimension) co_return m_cachedMaxImageDimension;
    const std::weak_ptr<int> alive = m_liveness;
    auto asking = m_services.host.callDaemon(QStringLiteral("get_config"), QJsonObject(), {});
    const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await asking;
    if (alive.expired() || !reply) co_return std::nullopt;
    const std::optional<qint64> dimension = intValue(QStringLiteral("max_image_dimension"), *reply);
    // Without a value nothing is kept, so the next scroll asks again.
    if (dimension) m_cachedMaxImageDimension = dimension;
    co_return dimension;
}

std::optional<QPoint> ControlScrolling::frontWindowCentre(qint64 pid) const {
    if (!m_services.environment.desktop.windows) return std::nullopt;
    const auto windows = m_services.environment.desktop.windows->windows();
    if (!windows) return std::nullopt;
    for (const DesktopWindow& window : *windows)
        if (window.ownerPid == pid && window.onScreen && window.layer == 0 && !window.frame.isEmpty())
            return window.frame.center();
    return std::nullopt;
}

bool ControlScrolling::postScrollWheel(const Target& target, const QString& direction, qint64 amount,
                                       const ComputerControlEffectContext& effect) {
    const std::shared_ptr<DesktopEvents> events = m_services.environment.desktop.events;
    if (!events) return false;
    const int lines = int(3 * std::clamp<qint64>(amount, 1, 50));
    int vertical = -lines;
    int horizontal = 0;
    if (direction == u"up") {
        vertical = lines;
    } else if (direction == u"left") {
        vertical = 0;
        horizontal = lines;
    } else if (direction == u"right") {
        vertical = 0;
        horizontal = -lines;
    }
    // The wheel goes where the pointer is: over the target's own front window, or nowhere.
    const std::optional<QPoint> point = frontWindowCentre(target.processIdentifier);
    if (!point) return false;
    std::optional<std::expected<PointerDelivery, DesktopError>> posted;
    const auto post = [&] { posted = events->postScrollWheel(*point, vertical, horizontal, target.processIdentifier); };
    if (effect.cancellationToken) {
        if (!effect.cancellationToken->performIfActive(post)) return false;
    } else {
        post();
    }
    return posted && posted->has_value() && **posted == PointerDelivery::posted;
}

}  // namespace qm::ComputerControl
