#include "ComputerUse/Actions/ControlValueSetting.h"

#include <QTextBoundaryFinder>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

namespace qm::ComputerControl {
namespace {

bool roleTakesSetValue(const QString& role) {
    const QString lowered = role.toLower();
    for (const char* kind : {"slider", "incrementor", "popupbutton", "datepicker"})
        if (lowered.contains(QLatin1StringView(kind))) return true;
    return false;
}

int valueGraphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

QJsonObject setValueRefusal() {
    // Not annotated: a refusal before anything was sent, with no failure code.
    return {{"status", "failed"},
            {"verified", true},
            {"effect_committed", false},
            {"error",
             "Set value is available for exact sliders, steppers, popups and date controls. Use type_control for "
             "text editors."}};
}

bool sameValueText(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

}  // namespace

QCoro::Task<QJsonObject> ControlValueSetting::mutateBoundControl(BoundControl bound, QString action,
                                                                 std::optional<QString> value,
                                                                 ComputerControlEffectContext effect) {
    const bool setting = action == u"set_value";
    if (!setting && action != u"show_menu") co_return ObservationResults::staleControlResult();
    if (setting && (!roleTakesSetValue(bound.control.axRole) || !value || value->isEmpty() ||
                    valueGraphemeCount(*value) > maximumValueLength))
        co_return setValueRefusal();

    m_services.store.setControlSnapshot(std::nullopt);
    QJsonObject arguments{{"pid", bound.snapshot.target.processIdentifier},
                          {"window_id", bound.snapshot.windowID},
                          {"element_token", bound.control.elementToken}};
    if (setting) arguments.insert("value", *value);
    auto sending = m_services.host.callDaemon(setting ? QStringLiteral("set_value") : QStringLiteral("right_click"),
                                              arguments, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> sent = co_await sending;
    if (!sent)
        co_return ObservationResults::failureResult(sent.error(), PartialChanges::possible, EarlierEffect::none,
                                                    effect.isCancelled());

    auto reading = readFreshWindow(m_services, bound.snapshot, effect);
    const std::expected<FreshWindow, ComputerUseDriverError> fresh = co_await reading;
    if (!fresh)
        co_return ObservationResults::failureResult(fresh.error(), PartialChanges::possible, EarlierEffect::sent,
                                                    effect.isCancelled());

    bool proven = false;
    if (setting) {
        // The bound control itself must show the value, not merely some control alike.
        const std::optional<Control> again = SnapshotBinder::uniqueMatchingControl(
            bound.control, fresh->parsed.controls, SnapshotBinder::Editing::any,
            SnapshotBinder::WindowTree{ComputerControlPolicy::windowTreeIsComplete(fresh->state)});
        proven = again && again->axRole == bound.control.axRole && again->title == bound.control.title &&
                 sameValueText(again->value, *value);
    } else {
        proven = fresh->semanticSignature != bound.snapshot.semanticSignature;
    }
    co_return annotated({{"status", proven ? "succeeded" : "uncertain"},
                         {"verified", proven},
                         {"effect_committed", true},
                         {"requested_outcome_verified", proven},
                         {"continue_computer_use", true},
                         {"next_required_action", "list_controls"},
                         {"note", "The exact control operation was sent; re-observe the requested result."}});
}

}  // namespace qm::ComputerControl
