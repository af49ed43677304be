#include "ComputerUse/Actions/WindowKeys.h"

#include <algorithm>
#include <optional>

#include <QJsonArray>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Actions/BoundControl.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "Foundation/Text/DisplayText.h"

namespace qm::ComputerControl {
namespace {

constexpr qsizetype kMenuTitlesAtMost = 16;
constexpr qsizetype kMenuTitleCharacters = 200;

std::optional<QStringList> keysTexts(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

std::optional<QString> keysText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

bool menuTitlesEqual(const QStringList& a, const QStringList& b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](const QString& x, const QString& y) {
               return x.normalized(QString::NormalizationForm_C) == y.normalized(QString::NormalizationForm_C);
           });
}

bool menuPathWithinBounds(const QStringList& path) {
    if (path.isEmpty() || path.size() > kMenuTitlesAtMost) return false;
    return std::ranges::all_of(path, [](const QString& title) {
        return !title.isEmpty() && DisplayText::graphemeCount(title) <= kMenuTitleCharacters;
    });
}

QJsonObject keyRejected() {
    return ComputerControlOutcomeJudge::annotate({
        {"error", "That shortcut is not an ordinary Computer Control navigation or editing key."},
        {"status", "denied"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "computer_control_input_rejected"},
    });
}

QJsonObject keyPressed(const ControlSnapshot& snapshot, const QString& keys, bool changed, bool confirmed) {
    QJsonObject result = windowEffectOutcome(changed, changed, confirmed);
    result.insert("app", snapshot.target.appName);
    result.insert("window", snapshot.windowTitle);
    result.insert("pressed", keys);
    result.insert("note", changed ? "The requested key action was delivered and Quillmere independently observed "
                                    "the bound window change."
                                  : "The bound key request was accepted locally, but no resulting app-state change "
                                    "was independently observed. Inspect it once now without claiming completion.");
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject menuInvoked(bool changed) {
    return ComputerControlOutcomeJudge::annotate({
        {"status", changed ? "succeeded" : "uncertain"},
        {"verified", changed},
        {"effect_committed", true},
        {"requested_outcome_verified", changed},
        {"continue_computer_use", true},
        {"next_required_action", "list_controls"},
        {"note", "The exact native menu path was resolved live and invoked; verify the requested outcome."},
    });
}

QJsonObject keysGone() {
    return ObservationResults::failureResult(ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled),
                                             PartialChanges::possible, EarlierEffect::sent);
}

}  // namespace

WindowKeys::WindowKeys(ActionServices services) : m_services(services) {}

QStringList WindowKeys::wireModifiers(const ComputerControlPolicy::CanonicalShortcut& chord) {
    // Every spelling of Command is read as Ctrl on this desktop; the daemon's word for it is "cmd".
    static const QList<std::pair<QString, QString>> order{
        {"ctrl", "cmd"}, {"opt", "option"}, {"shift", "shift"}, {"fn", "fn"}};
    QStringList modifiers;
    for (const auto& [canonical, wire] : order)
        if (chord.modifiers.contains(canonical)) modifiers.append(wire);
    return modifiers;
}

QCoro::Task<QJsonObject> WindowKeys::pressBoundKeys(QJsonObject args, ComputerControlEffectContext effect) {
    if (const std::optional<QStringList> path = keysTexts(args.value(GateKeys::kMenuPath))) {
        auto invoking = invokeBoundMenu(args, *path, effect);
        QJsonObject result = co_await invoking;
        co_return result;
    }
    const std::optional<QString> keys = keysText(args, QStringLiteral("keys"));
    std::optional<ComputerControlPolicy::CanonicalShortcut> chord;
    if (keys) chord = ComputerControlPolicy::canonicalShortcut(*keys);
    if (!chord) co_return keyRejected();

    std::optional<ControlSnapshot> snapshot;
    std::optional<QString> elementToken;
    if (integerValue(args.value(QStringLiteral("number")))) {
        if (std::optional<BoundControl> bound = BoundControl::fromArguments(args, false, m_services)) {
            snapshot = std::move(bound->snapshot);
            elementToken = bound->control.elementToken;
        }
    } else {
        const std::optional<QString> token = keysText(args, QStringLiteral("snapshot_token"));
        const std::optional<QString> resolved = keysText(args, GateKeys::kSnapshotToken);
        if (token && resolved && *token == *resolved)
            snapshot = m_services.binder.validSnapshot(*token, std::nullopt, args);
    }
    if (!snapshot) co_return ObservationResults::staleControlResult();

    m_services.store.setControlSnapshot(std::nullopt);
    QJsonObject press{
        {"pid", snapshot->target.processIdentifier},
        {"window_id", snapshot->windowID},
        {"key", chord->key},
        {"modifiers", QJsonArray::fromStringList(wireModifiers(*chord))},
        {"delivery_mode", "background"},
    };
    if (elementToken) press.insert("element_token", *elementToken);
    const std::weak_ptr<int> alive = m_liveness;
    auto pressing = m_services.host.callDaemon(QStringLiteral("press_key"), press, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> pressed = co_await pressing;
    if (alive.expired()) co_return keysGone();
    if (!pressed)
        co_return ObservationResults::failureResult(pressed.error(), PartialChanges::possible, EarlierEffect::none);
    const bool confirmed = deliveryConfirmed(*pressed);
    auto checking = m_services.verification.verifyPostWindowChange(*snapshot, effect);
    const bool changed = co_await checking;
    if (alive.expired()) co_return keysGone();
    co_return keyPressed(*snapshot, *keys, changed, confirmed);
}

QCoro::Task<QJsonObject> WindowKeys::invokeBoundMenu(QJsonObject args, QStringList path,
                                                     ComputerControlEffectContext effect) {
    const std::optional<QStringList> asked = keysTexts(args.value(QStringLiteral("menu_path")));
    const std::optional<QString> token = keysText(args, QStringLiteral("snapshot_token"));
    std::optional<ControlSnapshot> snapshot;
    if (menuPathWithinBounds(path) && asked && menuTitlesEqual(*asked, path) && token)
        snapshot = m_services.binder.validSnapshot(*token, std::nullopt, args);
    if (!snapshot) co_return ObservationResults::staleControlResult();

    m_services.store.setControlSnapshot(std::nullopt);
    const QJsonObject menu{
        {"pid", snapshot->target.processIdentifier},
        {"window_id", snapshot->windowID},
        {"path", QJsonArray::fromStringList(path)},
    };
    const std::weak_ptr<int> alive = m_liveness;
    auto invoking = m_services.host.callDaemon(QStringLiteral("invoke_menu"), menu, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> invoked = co_await invoking;
    if (alive.expired()) co_return keysGone();
    if (!invoked)
        co_return ObservationResults::failureResult(invoked.error(), PartialChanges::possible, EarlierEffect::none);
    auto checking = m_services.verification.verifyPostWindowChange(*snapshot, effect);
    const bool changed = co_await checking;
    if (alive.expired()) co_return keysGone();
    co_return menuInvoked(changed);
}

}  // namespace qm::ComputerControl
